#pragma once
// The note record, its file format and the checks on ids that become file names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bn::notebook {

// One note. Declared order is the member order of the file.
struct NoteFile {
  std::string id;
  std::string title;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  // The editor's document as compact JSON text in its stored form (json::compact): object keys in
  // byte order, each once. It is passed on as text; no command looks into it as a tree.
  std::string blocks_json = "null";
  std::optional<std::string> space;   // a space id, or none
  std::vector<std::string> entities;
  bool custom_title = false;
};

// The note as listed: everything but `blocks`.
struct NoteSummary {
  std::string id;
  std::string title;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::optional<std::string> space;
  std::vector<std::string> entities;
  bool custom_title = false;
};

// Reads a note file's text: object form (any member order, no duplicates, `id` and `blocks`
// required) or array form (5 to 8 elements). Errors are the reader's text with its position. The
// blocks are checked either way; with NoteBlocks::CheckOnly they are not kept (`blocks_json` stays
// "null"), for readers that need only the rest.
enum class NoteBlocks { Keep, CheckOnly };
Result<NoteFile> parse_note_file(std::string_view text, NoteBlocks blocks = NoteBlocks::Keep);

// The file text of a note: compact, all eight members in declared order.
std::string note_to_json(const NoteFile& note);

NoteSummary summary_of(const NoteFile& note);
// The summary's JSON object, members in declared order.
std::string summary_to_json(const NoteSummary& summary);

// An id (note id or thread key) is refused unless "<id>.json" is a plain file name directly inside
// its folder: not empty, not "." or "..", no '/', '\\' or NUL, no drive prefix such as "C:".
Status check_file_id(std::string_view id);

// The file of an id in a folder; call check_file_id first.
std::filesystem::path id_path(const std::filesystem::path& dir, std::string_view id);

// True for names whose extension (the part after the last '.') is exactly "json"; a name whose only
// '.' is its first character has none.
bool has_json_extension(std::string_view name);

// The id of the note kept in the file `name` of the notes folder: the name without ".json". The
// file name, not the `id` inside the file, is what every command addresses, so a file copied or
// restored by hand under another name is a note of its own, listed once. None for a name that is
// not a note's ("x.txt") or that no command could address (not UTF-8, or refused by check_file_id).
std::optional<std::string> note_id_of_file(std::string_view name);

}  // namespace bn::notebook
