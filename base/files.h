#pragma once
// Whole-file reads and writes. Every file the program keeps goes through write_file_atomic: the
// bytes go to a fresh temporary file in the same folder, are flushed, and the temporary is renamed
// over the target, so a crash leaves the old file or the new one, never a torn one.
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/result.h"

namespace bn {

// The whole file as bytes; the error text is the system's message (e.g. "No such file or directory").
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically with the given permission bits.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Moves a file that exists but cannot be read aside ("<name>.damaged-<ms>") so that a later write
// does not destroy what the user had. Returns the new path, or an error text.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// The message of an errno value, as the program shows file errors.
std::string errno_text(int err);

}  // namespace bn
