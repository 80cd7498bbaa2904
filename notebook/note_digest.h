#pragma once
// A one-pass reader for listing and search: it checks the whole note file and keeps only the
// summary and the block text, without building a tree. It vouches only for what it fully handles
// (files as this program writes them, and most hand-edited ones); for anything else it answers
// nothing and the caller reads the file with parse_note_file, which has the exact error texts.
#include <optional>
#include <string>
#include <string_view>

#include "notebook/note_file.h"

namespace bn::notebook {

struct NoteDigest {
  NoteSummary summary;
  std::string block_text;  // as collect_block_text gives it for the note's blocks
};

// The note's summary and block text, exactly as parse_note_file and collect_block_text would give
// them; nullopt when this reader cannot vouch for the text (it may still be a readable note).
std::optional<NoteDigest> digest_note_file(std::string_view text);

// The same reading with the block text appended to `block_text`, for callers that keep it in a
// buffer of their own; false where digest_note_file answers nothing (the outputs are then
// unspecified).
bool digest_note_file_into(std::string_view text, NoteSummary& summary, std::string& block_text);

}  // namespace bn::notebook
