// Extraction below one folder: folders are opened one level at a time without following links,
// each file is written to a temporary name beside its final one and renamed only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "capture/zip/zip_reader.h"

namespace bn::zip {
namespace {

// Owns one file descriptor and closes it on destruction; -1 means none. It can be moved but not
// copied, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must then close it. extract_file uses this to see the
  // result of close().
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string sys_error(std::string_view what, std::string_view name, int err) {
  return std::string(what) + " \"" + display_name(name) + "\": " + std::strerror(err);
}

// "a/b/" gives {"a", "b"}, the same as "a/b". Empty components would be kept, which is why
// check_entry_name has to reject them beforehand.
std::vector<std::string> split(std::string_view name) {
  std::vector<std::string> parts;
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    parts.emplace_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Opens (creating when missing) the folders `parts[0..count)` below `root`, refusing links.
std::string open_folders(int root, const std::vector<std::string>& parts, std::size_t count, Fd& out) {
  // A copy no child started meanwhile (the speech-to-text program) inherits.
  Fd dir(dup_cloexec(root));
  if (dir.get() < 0) return std::strerror(errno);
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST is accepted whatever the existing thing is; the open below fails if it is a file or a
    // link.
    if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return sys_error("cannot create folder", parts[i], errno);
    // Each folder is opened relative to the descriptor of the one above, so no longer path is
    // resolved again and O_NOFOLLOW covers every component.
    Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return sys_error("cannot open folder", parts[i], errno);
    dir = std::move(next);
  }
  // Set only on success. With a count of 0 it is a copy of `root`, so closing it leaves the
  // original open.
  out = std::move(dir);
  return {};
}

// Continues after short writes and interrupted calls. The error text carries no file name; the
// caller adds the context.
std::string write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Named executables get 0755 whatever the archive says, and entries without a mode get 0644. For
// the rest, write access for others and the set-id bits go and the owner's read and write access
// is added: 0777 becomes 0755, 0444 becomes 0644.
mode_t file_mode(const Entry& e, const ExtractOptions& options) {
  if (std::find(options.executables.begin(), options.executables.end(), e.name) != options.executables.end())
    return 0755;
  if (e.mode == 0) return 0644;
  return static_cast<mode_t>((e.mode & 0755) | 0600);
}

std::string extract_file(const Source& src, const Entry& e, int dir, const std::string& base,
                         const ExtractOptions& options) {
  // A fixed temporary name, so that a run cut short leaves one stale file that the next run replaces.
  std::string temp = "." + base + ".part";
  // Clears a leftover first, since O_EXCL below refuses any existing name, links included.
  if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return sys_error("cannot remove", temp, errno);
  Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sys_error("cannot create", temp, errno);
  std::string error = decode_entry(src, e, [&](const std::uint8_t* data, std::size_t n) {
    std::string err = write_all(fd.get(), data, n);
    return err.empty() ? err : "cannot write: " + err;
  });
  // From here each step runs only while `error` is empty, so the first failure is the one
  // reported. The file stays at 0600 until its content is complete.
  if (error.empty() && ::fchmod(fd.get(), file_mode(e, options)) != 0) error = sys_error("cannot set the mode of", e.name, errno);
  // Before the rename, so that after a crash the final name doesn't stand for content that never
  // reached the disk.
  if (error.empty() && options.sync && ::fsync(fd.get()) != 0) error = sys_error("cannot write", e.name, errno);
  // Closed by hand because close() can report a late write error, which the destructor would drop.
  int close_rc = ::close(fd.release());
  if (error.empty() && close_rc != 0) error = sys_error("cannot write", e.name, errno);
  if (error.empty() && ::renameat(dir, temp.c_str(), dir, base.c_str()) != 0)
    error = sys_error("cannot put in place", e.name, errno);
  if (!error.empty()) {
    ::unlinkat(dir, temp.c_str(), 0);
    return error;
  }
  // Makes the rename itself durable, as the new name is stored in the folder.
  if (options.sync) ::fsync(dir);
  return {};
}

}  // namespace

// Works in archive order and stops at the first error; files finished before it stay in place.
std::string extract_all(const Source& src, const Archive& archive, const std::filesystem::path& target,
                        const ExtractOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return "cannot create folder \"" + target.string() + "\": " + ec.message();
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return "cannot open folder \"" + target.string() + "\": " + std::strerror(errno);

  for (const Entry& e : archive.entries) {
    // read_archive has checked the name; check again so that no caller can skip it.
    if (std::string why = check_entry_name(e.name); !why.empty())
      return "ZIP entry \"" + display_name(e.name) + "\": " + why;
    std::vector<std::string> parts = split(e.name);
    Fd dir;
    // For "a/b/c.txt" the first two parts are folders and the last is the file name. Missing
    // parents are created here, so folder entries needn't come first or exist at all.
    std::size_t folders = e.is_dir ? parts.size() : parts.size() - 1;
    if (std::string error = open_folders(root.get(), parts, folders, dir); !error.empty()) return error;
    if (e.is_dir) continue;
    if (std::string error = extract_file(src, e, dir.get(), parts.back(), options); !error.empty()) return error;
  }
  return {};
}

}  // namespace bn::zip
