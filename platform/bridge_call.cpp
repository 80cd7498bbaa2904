/*
 * Converts between the page's JSON messages and the program's calls and replies. decode_call reads
 * and checks a message on the way in, and answer_text turns a Reply into text fit for the way
 * back. Neither keeps state between calls.
 */
#include "platform/bridge_call.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"

namespace bn {
namespace {

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxCallIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

Result<BridgeCall> decode_call(std::string_view message_json) {
  auto parsed = json::parse(message_json, json::kMaxDepth + 1);
  if (!parsed) return fail("the call could not be read: " + parsed.error().text());
  if (!parsed->is_object()) return fail("the call could not be read: it is not an object");
  BridgeCall call;
  bool named = false;
  // True from the start, because an absent id is allowed; only one that is present is checked.
  bool id_valid = true;
  std::optional<json::Node> args;
  // The checks wait until the members are read, so the error does not depend on their order: a
  // missing command is reported before bad arguments, and those before a bad id.
  for (auto& [key, value] : parsed->members) {
    if (key == "cmd") {
      named = value.is_string() && !value.str.empty();
      call.cmd = value.is_string() ? value.str : std::string();
    } else if (key == "args") {
      args = std::move(value);
    } else if (key == "frame") {
      call.frame = value.is_string() ? value.str : std::string();
    } else if (key == "id") {
      id_valid = value.is_string() && valid_id(value.str);
      call.id = id_valid ? value.str : std::string();
    }
  }
  if (!named) return fail("the call names no command");
  if (args && !args->is_object() && !args->is_null()) return fail("the call's arguments are not an object");
  if (!id_valid) return fail("the call's id is not valid");
  if (!args || args->is_null()) args.emplace().type = json::Node::Type::Object;
  call.args.object = std::move(args);
  return call;
}

AnswerText answer_text(Reply result) {
  AnswerText answer;
  answer.ok = result.has_value();
  if (!answer.ok) {
    answer.text = json::quote(result.error());  // escapes NUL; invalid UTF-8 becomes U+FFFD
    return answer;
  }
  answer.text = std::move(*result);
  if (!is_valid_utf8(answer.text)) answer.text = sanitize_utf8(answer.text);
  if (std::memchr(answer.text.data(), '\0', answer.text.size())) {
    std::string clean;
    // Each NUL grows from 1 byte to 3, so the 16 spare bytes cover 8 of them before the string has
    // to grow.
    clean.reserve(answer.text.size() + 16);
    for (char c : answer.text) {
      if (c == '\0') clean += "\xEF\xBF\xBD";
      else clean += c;
    }
    answer.text = std::move(clean);
  }
  return answer;
}

}  // namespace bn
