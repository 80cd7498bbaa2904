// libFuzzer target for the strict JSON reader and the compact writer: any input either fails with a
// positioned error or parses; what parses is written, read back and must give the same value and
// the same text again. Writing straight from the text (compact) and reading with values kept as
// text must fail the same way and give the same text as the tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// A record shaped like a note file, read from the whole tree and from one whose values are kept as
// text where a note file keeps them: the same answer, error or record, either way.
std::string note_reading(const bn::json::Node& node) {
  using bn::json::Error;
  using bn::json::Node;
  std::string id, title, space, blocks;
  std::int64_t created = 0, updated = 0;
  std::vector<std::string> entities;
  bool custom = false;
  const bn::json::Field fields[] = {
      {"id", true, [&](const Node& n) { return bn::json::store(bn::json::read_string(n), id); }},
      {"title", false, [&](const Node& n) { return bn::json::store(bn::json::read_string(n), title); }},
      {"created", false, [&](const Node& n) { return bn::json::store(bn::json::read_i64(n), created); }},
      {"updated", false, [&](const Node& n) { return bn::json::store(bn::json::read_i64(n), updated); }},
      {"blocks", true, [&](const Node& n) -> std::expected<void, Error> {
         blocks = bn::json::compact(n);
         return {};
       }},
      {"space", false, [&](const Node& n) -> std::expected<void, Error> {
         if (n.is_null()) return {};
         return bn::json::store(bn::json::read_string(n), space);
       }},
      {"entities", false, [&](const Node& n) { return bn::json::store(bn::json::read_strings(n), entities); }},
      {"custom_title", false, [&](const Node& n) { return bn::json::store(bn::json::read_bool(n), custom); }},
  };
  auto read = bn::json::read_record(node, bn::json::RecordShape{"struct NoteFile", fields, "struct NoteFile with 8 elements", true});
  if (!read) return "error: " + read.error().text();
  std::string out = id + "|" + title + "|" + std::to_string(created) + "|" + std::to_string(updated) + "|" + blocks + "|" + space + "|";
  for (const auto& e : entities) out += e + ",";
  return out + (custom ? "|1" : "|0");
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
  const bn::json::KeepAsText as_note_files{[](std::string_view name) { return name != "entities"; },
                                           [](std::size_t index) { return index != 6; }};
  auto note_kept = bn::json::parse(text, as_note_files);
  if (!note_kept || note_reading(*note_kept) != note_reading(*node)) fail("a note record reads otherwise from text kept", text);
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
