#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "base/temp_files.h"

namespace bn {
namespace {

constexpr const char* kSymlinkText = "Not a regular file (a symbolic link)";
constexpr const char* kNotRegularText = "Not a regular file";

std::string too_large_text(std::size_t max_bytes) {
  return "File too large (over " + std::to_string(max_bytes >> 20) + " MiB)";
}

std::string kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return errno_text(EISDIR);
  if (S_ISLNK(mode)) return kSymlinkText;
  return kNotRegularText;
}

// Reads the open regular file whole; closes it. Its status goes to `opened` when given.
Status read_open_file(int fd, std::string& out, std::size_t max_bytes, struct stat* opened) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kind_text(st.st_mode));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(too_large_text(max_bytes));
  }
  // The size is a hint only: the file may grow or shrink while it is read, and files such as those
  // of /proc report 0. The bound holds whatever the size said.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() > max_bytes) {
        ::close(fd);
        return fail(too_large_text(max_bytes));
      }
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > max_bytes) return fail(too_large_text(max_bytes));
  out.resize(done);
  if (opened) *opened = st;
  return {};
}

// O_NONBLOCK: opening a FIFO must not wait for a writer. It changes nothing for regular files.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

Status open_failed(int err, int dir_fd, const char* name) {
  // With O_NOFOLLOW a link as the last part of the name fails with ELOOP; say what it is.
  struct stat st{};
  if (err == ELOOP && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail(kSymlinkText);
  return fail(errno_text(err));
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

Status read_file_at(int dir_fd, const char* name, std::string& out, std::size_t max_bytes, bool known_regular,
                    struct stat* opened) {
  // A device or FIFO is refused before it is opened: opening some devices has effects.
  struct stat st{};
  if (!known_regular) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(kind_text(st.st_mode));
  }
  const int fd = ::openat(dir_fd, name, kReadFlags);
  if (fd < 0) return open_failed(errno, dir_fd, name);
  return read_open_file(fd, out, max_bytes, opened);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out;
  if (auto ok = read_file_at(AT_FDCWD, path.c_str(), out, max_bytes); !ok) return fail(ok.error());
  return out;
}

namespace {

// Writes `bytes` whole to `fd` and flushes them to disk; the errno of a failure, else 0.
int write_all_synced(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// A written temporary, still open: its lock tells a start-up sweep (of another copy) that it is in
// use until the caller has renamed or linked it and closed it.
struct Temporary {
  std::string name;
  int fd = -1;
};

// Writes `bytes` whole to a fresh temporary file beside `path` (flushed to disk).
Result<Temporary> write_temporary(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string base = (dir / ("." + path.filename().string() + ".tmp-")).string();
  // Our own unpredictable name, created with O_EXCL, so that the kernel applies the umask to `mode`.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return fail(errno_text(errno));
    tmp = base;
    for (unsigned char r : random) tmp += kChars[r % (sizeof kChars - 1)];
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return fail(errno_text(err));
  };
  // Unlocked, a later sweep of another copy would take it for a leftover and remove it mid-write.
  if (!hold_temp_lock(fd)) return abandon(errno);
  if (const int err = write_all_synced(fd, bytes); err != 0) return abandon(err);
  return Temporary{tmp, fd};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto tmp = write_temporary(path, bytes, mode);
  if (!tmp) return fail(tmp.error());
  if (::rename(tmp->name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->name.c_str());
    ::close(tmp->fd);
    return fail(errno_text(err));
  }
  if (::close(tmp->fd) != 0) return fail(errno_text(errno));
  // The rename itself survives a power loss only once the folder is flushed too.
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(errno_text(errno));
  const int synced = ::fsync(dir_fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(dir_fd);
  if (synced != 0) return fail(errno_text(synced));
  return {};
}

Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto tmp = write_temporary(path, bytes, mode);
  if (!tmp) return fail(tmp.error());
  // link() publishes the whole file at once and fails when the name is taken.
  const int linked = ::link(tmp->name.c_str(), path.c_str());
  const int err = linked == 0 ? 0 : errno;
  ::unlink(tmp->name.c_str());
  ::close(tmp->fd);
  if (linked == 0) return {};
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return fail(errno_text(err));
  // A file system without hard links: create the name itself exclusively and write into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text(errno));
  auto abandon = [&](int write_err) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(errno_text(write_err));
  };
  if (const int err = write_all_synced(fd, bytes); err != 0) return abandon(err);
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

bool folder_is_empty_or_unlistable(int dir_fd) {
  // fdopendir() takes the descriptor it is given, so it gets a copy of the caller's.
  const int dup = dup_cloexec(dir_fd);
  if (dup < 0) return true;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return true;
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

Result<FileLock> FileLock::take(const std::filesystem::path& path) {
  // Never through a link planted in its place: the lock file is ours and plain.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  // A folder that cannot be written to can still be locked through a lock file already there.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("cannot lock " + json::quote(path.string()) + ": " + errno_text(errno));
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    return fail("cannot lock " + json::quote(path.string()) + ": " + errno_text(err));
  }
  FileLock lock;
  lock.fd_ = fd;
  return lock;
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto target = path;
  target += ".damaged-" + std::to_string(ms);
  if (::rename(path.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  return target;
}

}  // namespace bn
