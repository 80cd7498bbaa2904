#include "notebook/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bn::notebook {
namespace {

// Milliseconds since the epoch, rounded down (also before the epoch).
std::int64_t millis_of(const timespec& t) {
  const std::int64_t ms = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  return ms;
}

}  // namespace

void prune_trash(const std::filesystem::path& dir, std::int64_t now_ms, std::string_view keep) {
  // Opened without following a link, so a link in the folder's place prunes nothing.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const int dfd = ::dirfd(d);
  while (const dirent* ent = ::readdir(d)) {
    const std::string_view name(ent->d_name);
    if (name == "." || name == ".." || name == keep) continue;
    struct stat st{};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    const std::int64_t written = millis_of(st.st_mtim);
    if (written > now_ms) continue;
    if (now_ms - written > kTrashKeepMillis) ::unlinkat(dfd, ent->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace bn::notebook
