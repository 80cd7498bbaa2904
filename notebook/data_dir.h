#pragma once
// Where the program keeps its files: "qv-brimnote" under APPDATA, else HOME, else ".".
// Every helper reads the environment again and creates its folder on each call (failures ignored),
// so they are safe from any thread.
#include <cstdint>
#include <filesystem>

namespace bn {

std::filesystem::path app_data_dir();
std::filesystem::path notes_dir();
std::filesystem::path trash_dir();
std::filesystem::path threads_dir();
std::filesystem::path settings_path();

// Wall clock in milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_millis();

}  // namespace bn
