#pragma once
// Where the program keeps its files: "qv-brimnote" under APPDATA, else HOME, else ".".
// Every helper reads the environment again and creates its folder on each call (failures ignored),
// so they are safe from any thread. The data folder is created private to the user (0700).
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace bn {

std::filesystem::path app_data_dir();
std::filesystem::path notes_dir();
std::filesystem::path trash_dir();
std::filesystem::path threads_dir();
std::filesystem::path whisper_dir();
std::filesystem::path settings_path();

// `dir` when it is a real folder. A symbolic link in its place is refused (pruning or writing
// through it would reach files outside the data folder), and so is anything else that is not a
// folder; the text names the path and says what stands there. A missing folder is created, and
// when that fails the text gives the reason it could not be.
Result<std::filesystem::path> real_folder(const std::filesystem::path& dir);

// Wall clock in milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_millis();

}  // namespace bn
