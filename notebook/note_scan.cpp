#include "notebook/note_scan.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/unicode.h"
#include "notebook/corpus.h"

namespace bn::notebook {
namespace {

// File times come from a coarse kernel clock; a file whose time is this close to the moment it was
// read may be rewritten again without its time changing, so it is not trusted yet.
constexpr std::int64_t kRacyWindowNs = 100'000'000;

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t realtime_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  bool operator==(const FileKey&) const = default;
};

struct CacheEntry {
  FileKey key;
  bool trusted = false;
  std::shared_ptr<const ScannedNote> note;  // null: the file is not a readable note
};

using DirCache = std::unordered_map<std::string, CacheEntry>;

std::mutex g_mutex;
std::unordered_map<std::string, DirCache> g_cache;  // folder -> file name -> entry
std::atomic<bool> g_enabled{true};

std::shared_ptr<const ScannedNote> read_note(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return nullptr;
  auto note = parse_note_file(*text);
  if (!note) return nullptr;
  std::string block_text;
  collect_block_text(note->blocks, block_text);
  return std::make_shared<const ScannedNote>(summary_of(*note), std::move(block_text));
}

}  // namespace

std::string ScannedNote::search_text() const {
  std::string h = summary.title;
  h += " \xE2\x80\x94 ";
  h += block_text;
  return h;
}

const std::string& ScannedNote::search_lower() const {
  std::call_once(lower_once_, [this] { lower_ = lower_unicode(search_text()); });
  return lower_;
}

std::vector<std::shared_ptr<const ScannedNote>> scan_notes(const std::filesystem::path& dir) {
  std::vector<std::shared_ptr<const ScannedNote>> out;
  const std::string dir_key = dir.string();
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    std::lock_guard lock(g_mutex);
    g_cache.erase(dir_key);
    return out;
  }
  const int dfd = ::dirfd(d);
  const bool use_cache = g_enabled.load();
  DirCache seen;

  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) break;
    const std::string_view name(ent->d_name);
    if (name == "." || name == ".." || !has_json_extension(name)) continue;
    if (ent->d_type == DT_DIR) continue;

    const std::int64_t before = realtime_ns();
    struct stat st{};
    if (::fstatat(dfd, ent->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const FileKey key{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};

    std::shared_ptr<const ScannedNote> note;
    bool hit = false;
    if (use_cache) {
      std::lock_guard lock(g_mutex);
      auto dit = g_cache.find(dir_key);
      if (dit != g_cache.end()) {
        auto fit = dit->second.find(std::string(name));
        if (fit != dit->second.end() && fit->second.trusted && fit->second.key == key) {
          note = fit->second.note;
          hit = true;
          seen.emplace(fit->first, fit->second);
        }
      }
    }
    if (!hit) {
      note = read_note(dir / std::string(name));
      if (use_cache) seen.emplace(std::string(name), CacheEntry{key, key.mtime < before - kRacyWindowNs, note});
    }
    if (note) out.push_back(std::move(note));
  }
  ::closedir(d);

  if (use_cache && g_enabled.load()) {
    // The folder's entry holds exactly the files of this listing, so removed files are forgotten.
    std::lock_guard lock(g_mutex);
    g_cache[dir_key] = std::move(seen);
  }
  return out;
}

void set_scan_cache_enabled(bool enabled) {
  std::lock_guard lock(g_mutex);
  g_enabled = enabled;
  if (!enabled) g_cache.clear();
}

}  // namespace bn::notebook
