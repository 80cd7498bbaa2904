#include "notebook/note_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/unicode.h"
#include "notebook/corpus.h"
#include "notebook/note_digest.h"

namespace bn::notebook {
namespace {

// File times come from a coarse kernel clock; a file whose time is this close to the moment it was
// read may be rewritten again without its time changing, so it is not trusted yet.
constexpr std::int64_t kRacyWindowNs = 100'000'000;

// Below this many files a single thread is quicker than starting others.
constexpr std::size_t kFilesPerThread = 64;
constexpr unsigned kMaxThreads = 8;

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

// Runs work(i) for i in [0, n), spread over threads when n is large enough.
template <class Work>
void parallel_for(std::size_t n, Work work) {
  const unsigned hw = std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(hw, n / kFilesPerThread));
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    constexpr std::size_t kBatch = 16;
    for (;;) {
      const std::size_t begin = next.fetch_add(kBatch);
      if (begin >= n) return;
      for (std::size_t i = begin; i < std::min(n, begin + kBatch); ++i) work(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one finish the work.
  }
  run();
  for (auto& t : pool) t.join();
}

struct Entry {
  std::string name;
  FileKey key;
  std::shared_ptr<const ScannedNote> note;
  bool hit = false;
  bool read_failed = false;  // an I/O failure of this scan, not a property of the file
};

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

std::shared_ptr<const ScannedNote> scanned_note_of(std::string_view text) {
  if (auto digest = digest_note_file(text))
    return std::make_shared<const ScannedNote>(std::move(digest->summary), std::move(digest->block_text));
  // Whatever the one-pass reader does not vouch for is read by the strict reader.
  auto note = parse_note_file(text);
  if (!note) return nullptr;
  std::string block_text;
  collect_block_text(note->blocks, block_text);
  return std::make_shared<const ScannedNote>(summary_of(*note), std::move(block_text));
}

std::vector<std::shared_ptr<const ScannedNote>> scan_notes(const std::filesystem::path& dir, bool with_lower) {
  std::vector<std::shared_ptr<const ScannedNote>> out;
  const std::string dir_key = dir.string();
  // Not through a link: a link in the notes folder's place lists nothing.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* d = dfd < 0 ? nullptr : ::fdopendir(dfd);
  if (!d) {
    if (dfd >= 0) ::close(dfd);
    std::lock_guard lock(g_mutex);
    g_cache.erase(dir_key);
    return out;
  }
  const bool use_cache = g_enabled.load();
  const std::int64_t before = realtime_ns();

  std::vector<Entry> entries;
  for (;;) {
    const dirent* ent = ::readdir(d);
    if (!ent) break;
    const std::string_view name(ent->d_name);
    if (name == "." || name == ".." || !has_json_extension(name)) continue;
    if (ent->d_type != DT_REG && ent->d_type != DT_UNKNOWN) continue;
    struct stat st{};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({std::string(name), {st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)}, nullptr, false});
  }

  std::vector<std::size_t> to_read;
  if (use_cache) {
    std::lock_guard lock(g_mutex);
    auto dit = g_cache.find(dir_key);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& e = entries[i];
      if (dit != g_cache.end()) {
        auto fit = dit->second.find(e.name);
        if (fit != dit->second.end() && fit->second.trusted && fit->second.key == e.key) {
          e.note = fit->second.note;
          e.hit = true;
          continue;
        }
      }
      to_read.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) to_read.push_back(i);
  }

  parallel_for(to_read.size(), [&](std::size_t k) {
    thread_local std::string buffer;
    auto& e = entries[to_read[k]];
    if (!read_file_at(dfd, e.name.c_str(), buffer, kMaxFileBytes, /*known_regular=*/true)) {
      e.read_failed = true;
      return;
    }
    e.note = scanned_note_of(buffer);
    if (e.note && with_lower) e.note->search_lower();
    // A large file's buffer is not kept for the life of the thread.
    if (buffer.capacity() > (std::size_t{1} << 20)) std::string().swap(buffer);
  });
  ::closedir(d);

  if (with_lower) {
    // Cached notes whose lower-cased text no search has asked for yet.
    std::vector<const ScannedNote*> pending;
    for (const auto& e : entries)
      if (e.hit && e.note) pending.push_back(e.note.get());
    parallel_for(pending.size(), [&](std::size_t k) { pending[k]->search_lower(); });
  }

  if (use_cache && g_enabled.load()) {
    // The folder's entry holds exactly the files of this listing, so removed files are forgotten.
    // Only what was read and parsed is kept: a file that could not be read this time (no file
    // descriptor left, EIO, a stale network handle) is read again by the next scan.
    DirCache seen;
    seen.reserve(entries.size());
    for (const auto& e : entries)
      if (!e.read_failed) seen.emplace(e.name, CacheEntry{e.key, e.key.mtime < before - kRacyWindowNs, e.note});
    std::lock_guard lock(g_mutex);
    g_cache[dir_key] = std::move(seen);
  }
  out.reserve(entries.size());
  for (auto& e : entries)
    if (e.note) out.push_back(std::move(e.note));
  return out;
}

void set_scan_cache_enabled(bool enabled) {
  std::lock_guard lock(g_mutex);
  g_enabled = enabled;
  if (!enabled) g_cache.clear();
}

}  // namespace bn::notebook
