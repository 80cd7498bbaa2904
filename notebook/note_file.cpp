/*
 * Turns note files into records and back, and maps note ids to file names. Reading checks the
 * whole text first and then fills a note through a table of field readers; writing builds the JSON
 * by hand in a fixed member order. The id functions work both ways: an id becomes a path by
 * gaining an extension, and a file name gives an id only if it passes the same check that refuses
 * ids unfit as file names.
 */
#include "notebook/note_file.h"

#include <array>

#include "base/unicode.h"

namespace bn::notebook {
namespace {

// No value becomes null, which differs from an empty string, written as "".
std::string optional_text_json(const std::optional<std::string>& text) {
  return text ? json::quote(*text) : std::string("null");
}

std::string strings_json(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += json::quote(list[i]);
  }
  out += ']';
  return out;
}

}  // namespace

Result<NoteFile> parse_note_file(std::string_view text, NoteBlocks blocks) {
  // Only `entities` is looked into element by element. The blocks, members no reader looks at and
  // arrays or objects where a scalar belongs (an error either way) are checked but never become a tree.
  static const json::KeepAsText kAsText{[](std::string_view name) { return name != "entities"; },
                                        [](std::size_t index) { return index != 6; }};
  auto node = json::parse(text, kAsText);
  if (!node) return fail(node.error().text());

  NoteFile note;
  using json::Error;
  using json::Node;
  // The order counts: `entities` is the seventh entry, which is the index 6 that kAsText exempts
  // above. The readers capture `note` by reference and fill it while read_record runs.
  const std::array<json::Field, 8> fields = {{
      {"id", true, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_string(n);
         if (!v) return std::unexpected(v.error());
         note.id = std::move(*v);
         return {};
       }},
      {"title", false, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_string(n);
         if (!v) return std::unexpected(v.error());
         note.title = std::move(*v);
         return {};
       }},
      {"created", false, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_i64(n);
         if (!v) return std::unexpected(v.error());
         note.created = *v;
         return {};
       }},
      {"updated", false, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_i64(n);
         if (!v) return std::unexpected(v.error());
         note.updated = *v;
         return {};
       }},
      {"blocks", true, [&](const Node& n) -> std::expected<void, Error> {
         // Without Keep the blocks have still been checked by the parse, but their text is not
         // stored.
         if (blocks == NoteBlocks::Keep) note.blocks_json = json::compact(n);
         return {};
       }},
      {"space", false, [&](const Node& n) -> std::expected<void, Error> {
         // An explicit null means no space and must be caught before read_string, which expects a
         // string.
         if (n.is_null()) {
           note.space.reset();
           return {};
         }
         auto v = json::read_string(n);
         if (!v) return std::unexpected(v.error());
         note.space = std::move(*v);
         return {};
       }},
      {"entities", false, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_strings(n);
         if (!v) return std::unexpected(v.error());
         note.entities = std::move(*v);
         return {};
       }},
      {"custom_title", false, [&](const Node& n) -> std::expected<void, Error> {
         auto v = json::read_bool(n);
         if (!v) return std::unexpected(v.error());
         note.custom_title = *v;
         return {};
       }},
  }};
  const json::RecordShape shape{"struct NoteFile", fields, "struct NoteFile with 8 elements", true};
  auto read = json::read_record(*node, shape);
  if (!read) return fail(read.error().text());
  return note;
}

// `blocks_json` is inserted as it stands, so it must already be valid JSON. A note parsed without
// NoteBlocks::Keep does not hold its blocks, and writing it back would lose them.
std::string note_to_json(const NoteFile& note) {
  std::string out;
  out.reserve(128 + note.id.size() + note.title.size() + note.blocks_json.size());
  out += "{\"id\":";
  out += json::quote(note.id);
  out += ",\"title\":";
  out += json::quote(note.title);
  out += ",\"created\":";
  out += std::to_string(note.created);
  out += ",\"updated\":";
  out += std::to_string(note.updated);
  out += ",\"blocks\":";
  out += note.blocks_json;
  out += ",\"space\":";
  out += optional_text_json(note.space);
  out += ",\"entities\":";
  out += strings_json(note.entities);
  out += ",\"custom_title\":";
  out += note.custom_title ? "true" : "false";
  out += '}';
  return out;
}

NoteSummary summary_of(const NoteFile& note) {
  // The values are matched by position, so this order must follow the declaration of NoteSummary.
  return {note.id, note.title, note.created, note.updated, note.space, note.entities, note.custom_title};
}

std::string summary_to_json(const NoteSummary& s) {
  std::string out = "{\"id\":";
  out += json::quote(s.id);
  out += ",\"title\":";
  out += json::quote(s.title);
  out += ",\"created\":";
  out += std::to_string(s.created);
  out += ",\"updated\":";
  out += std::to_string(s.updated);
  out += ",\"space\":";
  out += optional_text_json(s.space);
  out += ",\"entities\":";
  out += strings_json(s.entities);
  out += ",\"custom_title\":";
  out += s.custom_title ? "true" : "false";
  out += '}';
  return out;
}

// The empty check comes first because id[0] is read further down. The drive rule looks at the
// first two characters only: "C:x" is refused, "ab:c" passes.
Status check_file_id(std::string_view id) {
  auto refuse = [&](std::string_view why) {
    return fail("invalid note id " + json::quote(id) + ": " + std::string(why));
  };
  if (id.empty()) return refuse("it is empty");
  if (id == "." || id == "..") return refuse("it names a folder");
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos)
    return refuse("it contains a path separator");
  if (id.find('\0') != std::string_view::npos) return refuse("it contains a NUL character");
  const bool letter = (id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z');
  if (id.size() >= 2 && letter && id[1] == ':') return refuse("it starts with a drive prefix");
  return {};
}

// Does not check the id; one with a separator would lead out of `dir`. The extension is appended,
// not replaced, so "a.b" becomes "a.b.json".
std::filesystem::path id_path(const std::filesystem::path& dir, std::string_view id) {
  std::string name(id);
  name += ".json";
  return dir / name;
}

// Only the part after the last dot counts, in lower case. ".json" alone has no stem and is
// refused, and a save's temporary fails because its last dot starts ".tmp-".
bool has_json_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::optional<std::string> note_id_of_file(std::string_view name) {
  if (!has_json_extension(name)) return std::nullopt;
  // Five is the length of ".json", so "a.b.json" gives back the id "a.b" that id_path started
  // from.
  const std::string_view id = name.substr(0, name.size() - 5);
  if (!check_file_id(id) || !is_valid_utf8(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace bn::notebook
