#pragma once
// What an interrupted save leaves in the data folder: the temporary files of the note, trash,
// thread and settings writers (".<name>.json.tmp-<12 characters>"). Swept at start-up.
#include <string_view>

namespace bn::notebook {

// True for a temporary of write_file_atomic for "<stem>.json" (any stem when `stem` is empty).
bool is_save_temp(std::string_view name, std::string_view stem = {});

// Removes the left-over temporaries from notes/, trash/, threads/ and, for settings.json,
// spaces.json and auth.json, from the data folder itself. Temporaries of a save still in progress
// (in another copy of the program) stay. Failures are ignored.
void sweep_save_leftovers();

}  // namespace bn::notebook
