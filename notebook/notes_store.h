#pragma once
// Writing note files, shared by the note commands and the space deletion.
#include <filesystem>

#include "base/result.h"
#include "notebook/note_file.h"

namespace bn::notebook {

// Writes the note atomically, after checking that its text reads back as a note.
Status write_note(const std::filesystem::path& path, const NoteFile& note);

}  // namespace bn::notebook
