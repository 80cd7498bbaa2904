// libFuzzer target for the strict JSON reader and the compact writer: any input either fails with a
// positioned error or parses; what parses is written, read back and must give the same value and
// the same text again. Writing straight from the text (compact) and reading with values kept as
// text must fail the same way and give the same text as the tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Walks the node through the readers that records use; they must answer, never crash.
void exercise(const bn::json::Node& node) {
  (void)bn::json::unexpected(node);
  (void)bn::json::read_string(node);
  (void)bn::json::read_i64(node);
  (void)bn::json::read_bool(node);
  (void)bn::json::read_strings(node);
  for (const auto& item : node.items) exercise(item);
  for (const auto& [key, value] : node.members) {
    (void)bn::json::quote(key);
    exercise(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = bn::json::parse(text);
  auto compacted = bn::json::compact(text);
  // Every other value inside the outermost container kept as text.
  const bn::json::KeepAsText alternate{[](std::string_view name) { return name.size() % 2 == 0; },
                                       [](std::size_t index) { return index % 2 == 0; }};
  auto kept = bn::json::parse(text, alternate);
  if (!node) {
    if (node.error().message.empty() || node.error().pos.line == 0) fail("error without text or position", text);
    if (compacted || compacted.error().text() != node.error().text()) fail("compact reads otherwise", text);
    if (kept || kept.error().text() != node.error().text()) fail("keeping text reads otherwise", text);
    return 0;
  }
  if (!compacted || !kept) fail("compact or keeping text refuses a document", text);
  exercise(*node);
  bn::json::Value value = bn::json::to_value(*node);
  std::string written = bn::json::dump(value);
  if (*compacted != written) fail("compact writes otherwise", text);
  if (bn::json::dump(bn::json::to_value(*kept)) != written) fail("a value kept as text reads otherwise", text);
  for (const auto& item : kept->items)
    if (bn::json::compact(item) != bn::json::dump(bn::json::to_value(item))) fail("an element kept as text compacts otherwise", text);
  for (const auto& [key, value] : kept->members)
    if (bn::json::compact(value) != bn::json::dump(bn::json::to_value(value))) fail("a member kept as text compacts otherwise", text);
  auto again = bn::json::parse(written);
  if (!again) fail("written text does not parse", again.error().text() + " in " + written);
  bn::json::Value reread = bn::json::to_value(*again);
  if (reread != value) fail("value changed through the writer", written);
  if (bn::json::dump(reread) != written) fail("writer is not stable", written);
  if (bn::json::dump(bn::json::to_value(bn::json::from_value(value))) != written) fail("from_value changed the value", written);
  return 0;
}
