#pragma once
// Whole-file reads and writes. Every file the program keeps goes through write_file_atomic: the
// bytes go to a fresh temporary file in the same folder, are flushed, and the temporary is renamed
// over the target, so a crash leaves the old file or the new one, never a torn one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "base/result.h"

namespace bn {

// No file the program keeps comes near this; anything larger is refused rather than read whole.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The whole file as bytes. Only a regular file is read: a symbolic link (not followed), a folder,
// a FIFO or a device is refused without waiting on it, and so is a file over `max_bytes`. The
// error text is the system's message ("No such file or directory") or one of ours ("Not a regular
// file (a symbolic link)", "Not a regular file", "File too large (over 64 MiB)").
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);

// The same for `name` inside the open folder `dir_fd`, into `out` (whose storage is reused).
// `known_regular`: the caller has just seen a regular file there (lstat, or the folder listing's
// file type), so devices need no second look before the open; what is opened is checked all the
// same. `opened`, when given, receives the status of the file that was read, taken before it was.
Status read_file_at(int dir_fd, const char* name, std::string& out, std::size_t max_bytes = kMaxFileBytes,
                    bool known_regular = false, struct stat* opened = nullptr);

// Writes `bytes` to `path` atomically. The file gets `mode` less the process umask, as any file the
// user's programs create; secrets pass 0600.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Writes `bytes` to `path` only when nothing is there yet, published whole (a reader never sees part
// of it). Fails, leaving what is there, when the name is taken, also by someone else at the same
// moment.
Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Moves a file that exists but cannot be read aside ("<name>.damaged-<ms>") so that a later write
// does not destroy what the user had. Returns the new path, or an error text.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// True when the open folder `dir_fd` holds nothing but "." and "..", or cannot be listed.
bool folder_is_empty_or_unlistable(int dir_fd);

// The message of an errno value, as the program shows file errors.
std::string errno_text(int err);

// A copy of `fd` that is closed at exec, so no child started meanwhile inherits it; -1 with errno
// on failure.
int dup_cloexec(int fd);

// An exclusive flock() on a lock file that every copy of the program opens by the same name, held
// for one read-change-write of the files it guards and let go when the object goes (or its
// process dies). Waits while another copy holds it.
class FileLock {
 public:
  // The lock file is created (mode 0600) when missing; a link in its place is refused.
  static Result<FileLock> take(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock() = default;
  int fd_ = -1;
};

}  // namespace bn
