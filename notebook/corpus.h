#pragma once
// The plain text of notes: block text extraction and the corpus the AI commands send.
#include <string>

#include "base/json.h"

namespace bn::notebook {

// Appends every string found as the value of a member named "text", each followed by one space:
// arrays in order, object members in ascending byte order of their names, depth first.
void collect_block_text(const json::Value& value, std::string& out);

// "=== NOTE: {title} ===\n{text}\n\n" for every readable note with non-blank text, in the order the
// notes folder lists them ("Untitled" for an empty title). Safe to call from any thread.
std::string notes_corpus();

}  // namespace bn::notebook
