/*
 * Clears leftover temporaries out of one folder, using flock() to tell them from files in use. The
 * sweep picks entries by name, type and owner, opens each one, and removes it only while holding
 * its lock and after checking that the name still leads to the opened file. Closing the descriptor
 * releases the lock, so a skipped entry is free again at once.
 */
#include "base/temp_files.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace bn {
namespace {

// An age of exactly 10 still counts as young, and so does a modification time in the future, whose
// age is negative.
constexpr time_t kYoungSeconds = 10;

bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool young_and_empty(const struct stat& st, bool folder, int fd) {
  if (::time(nullptr) - st.st_mtim.tv_sec > kYoungSeconds) return false;
  if (!folder) return st.st_size == 0;
  // A folder of ours that has nothing in it yet.
  return folder_is_empty_or_unlistable(fd);
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool hold_temp_lock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

// A lock taken through another open of the file refuses this one too, even within the same
// process.
bool try_temp_lock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool matches_random_name(std::string_view name, std::string_view prefix, std::size_t n, std::string_view suffix) {
  // The exact length keeps prefix and suffix from overlapping: with "ab", n = 3 and ".t", only
  // 7-character names go on.
  if (name.size() != prefix.size() + n + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), n))
    if (!is_name_char(c)) return false;
  return true;
}

std::size_t sweep_stale_temps(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& matches,
                              bool folders) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  // From here the stream owns dir_fd, and closedir() closes it; only a failed fdopendir() leaves
  // that to us.
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  while (const dirent* ent = ::readdir(d)) {
    const char* name = ent->d_name;
    if (!matches(name)) continue;
    struct stat seen{};
    if (::fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool folder = S_ISDIR(seen.st_mode);
    if (!(S_ISREG(seen.st_mode) || (folders && folder)) || seen.st_uid != me) continue;
    // O_NONBLOCK: should the entry have become a FIFO since, the open must not wait.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && same_file(st, seen) && try_temp_lock(fd) && !young_and_empty(st, folder, fd)) {
      // The name must still be that file: a writer renames its temporary away, never back.
      struct stat again{};
      // Removal goes by name, not by descriptor, so a name that now leads elsewhere must be left
      // alone.
      if (::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && same_file(again, st)) {
        if (folder) {
          std::error_code ec;
          // On error remove_all returns the largest uintmax_t, which also passes > 0, hence the
          // check of ec. A folder counts once, whatever it held.
          if (std::filesystem::remove_all(dir / name, ec) > 0 && !ec) ++removed;
        } else if (::unlinkat(dir_fd, name, 0) == 0) {
          ++removed;
        }
      }
    }
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

}  // namespace bn
