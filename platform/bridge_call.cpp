#include "platform/bridge_call.h"

namespace bn {

Result<BridgeCall> decode_call(std::string_view message_json) {
  auto parsed = json::parse(message_json, json::kMaxDepth + 1);
  if (!parsed) return fail("the call could not be read: " + parsed.error().text());
  if (!parsed->is_object()) return fail("the call could not be read: it is not an object");
  BridgeCall call;
  bool named = false;
  std::optional<json::Node> args;
  for (auto& [key, value] : parsed->members) {
    if (key == "cmd") {
      named = value.is_string() && !value.str.empty();
      call.cmd = value.is_string() ? value.str : std::string();
    } else if (key == "args") {
      args = std::move(value);
    } else if (key == "frame") {
      call.frame = value.is_string() ? value.str : std::string();
    }
  }
  if (!named) return fail("the call names no command");
  if (args && !args->is_object() && !args->is_null()) return fail("the call's arguments are not an object");
  if (!args || args->is_null()) args.emplace().type = json::Node::Type::Object;
  call.args.object = std::move(args);
  return call;
}

}  // namespace bn
