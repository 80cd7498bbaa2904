#pragma once
// The plain text of notes: block text extraction and the corpus the AI commands send.
#include <string>
#include <string_view>

namespace bn::notebook {

// Appends every string found as the value of a member named "text", each followed by one space:
// arrays in order, object members in ascending byte order of their names, depth first. `blocks` is
// a note's blocks as NoteFile holds them (json::compact's form: keys in byte order, each once).
void collect_block_text(std::string_view blocks, std::string& out);

// "=== NOTE: {title} ===\n{text}\n\n" for every readable note with non-blank text, in the order the
// notes folder lists them ("Untitled" for an empty title). Safe to call from any thread.
std::string notes_corpus();

}  // namespace bn::notebook
