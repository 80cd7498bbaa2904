#pragma once
// Writing note files, shared by the note commands and the space deletion.
#include <filesystem>

#include "base/files.h"
#include "base/result.h"
#include "notebook/note_file.h"

namespace bn::notebook {

// Writes the note atomically, after checking that its text reads back as a note.
Status write_note(const std::filesystem::path& path, const NoteFile& note);

// The lock that every copy of the program on this data folder shares for the notes, the trash and
// spaces.json ("notes.lock" in the data folder). Every read-change-write of them, and every move
// into or out of the trash and its pruning, runs while holding it, so a change one copy has
// acknowledged is never written over by another copy working from an older read.
Result<FileLock> lock_notebook();

}  // namespace bn::notebook
