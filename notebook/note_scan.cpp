#include "notebook/note_scan.h"

#include <algorithm>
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
#include "notebook/note_digest.h"
#include "notebook/parallel.h"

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

FileKey key_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

struct CacheEntry {
  FileKey key;
  bool trusted = false;
  std::shared_ptr<const ScannedNote> note;  // null: the file is not a readable note
};

// Replaced whole, never changed: a scan looks files up in its copy without holding the lock.
using DirCache = std::unordered_map<std::string, CacheEntry>;

std::mutex g_mutex;
std::unordered_map<std::string, std::shared_ptr<const DirCache>> g_cache;  // folder -> file name -> entry
std::atomic<bool> g_enabled{true};

struct Entry {
  std::string name;
  std::string id;  // the note's id: its file name without ".json"
  unsigned char type = DT_UNKNOWN;  // as the folder listing gives it
  FileKey key;
  std::shared_ptr<const ScannedNote> note;
  bool hit = false;
  // Read and parsed (or found unchanged) by this scan. Not so: a file that is gone or not a
  // regular file, or an I/O failure of this scan (no file descriptor left, EIO, a stale network
  // handle), which the next scan tries again.
  bool seen = false;
};

}  // namespace

ScannedNote::ScannedNote(NoteSummary summary_in, std::string_view block_text) : summary(std::move(summary_in)) {
  static constexpr std::string_view kSeparator = " \xE2\x80\x94 ";
  search_text_.reserve(summary.title.size() + kSeparator.size() + block_text.size());
  search_text_ += summary.title;
  search_text_ += kSeparator;
  block_at_ = search_text_.size();
  search_text_ += block_text;
}

void ScannedNote::prepare_search() const {
  std::call_once(lower_once_, [this] {
    lowers_like_ascii_ = bn::lowers_like_ascii(search_text_);
    if (!lowers_like_ascii_) lower_ = lower_unicode(search_text_);
  });
}

std::size_t ScannedNote::find_lowered(std::string_view lower_query) const {
  prepare_search();
  // Lower-casing by ASCII letters keeps every byte in its place, so positions in this text are
  // positions in the lower-cased one.
  const std::string_view text = lowers_like_ascii_ ? std::string_view(search_text_) : std::string_view(lower_);
  const std::size_t at = lowers_like_ascii_ ? find_ascii_folded(text, lower_query) : text.find(lower_query);
  return at == std::string_view::npos ? at : utf8_length(text.substr(0, at));
}

std::shared_ptr<const ScannedNote> scanned_note_of(std::string_view text, std::string_view id) {
  // The block text grows in a buffer kept by the thread and is copied once, into the note.
  thread_local std::string scratch;
  scratch.clear();
  NoteSummary summary;
  std::shared_ptr<const ScannedNote> note;
  if (digest_note_file_into(text, summary, scratch)) {
    summary.id = id;
    note = std::make_shared<const ScannedNote>(std::move(summary), scratch);
  }
  if (scratch.capacity() > (std::size_t{1} << 20)) std::string().swap(scratch);
  if (note) return note;
  // Whatever the one-pass reader does not vouch for is read by the strict reader.
  auto parsed = parse_note_file(text);
  if (!parsed) return nullptr;
  std::string block_text;
  collect_block_text(parsed->blocks_json, block_text);
  parsed->id = id;
  return std::make_shared<const ScannedNote>(summary_of(*parsed), block_text);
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
  std::shared_ptr<const DirCache> cached;
  if (use_cache) {
    std::lock_guard lock(g_mutex);
    if (auto it = g_cache.find(dir_key); it != g_cache.end()) cached = it->second;
  }

  std::vector<Entry> entries;
  if (cached) entries.reserve(cached->size() + 64);
  for (;;) {
    const dirent* ent = ::readdir(d);
    if (!ent) break;
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    if (ent->d_type != DT_REG && ent->d_type != DT_UNKNOWN) continue;
    auto id = note_id_of_file(name);
    if (!id) continue;
    auto& e = entries.emplace_back();
    e.name = name;
    e.id = std::move(*id);
    e.type = ent->d_type;
  }

  // Files the cache knows are checked here, on this thread: when nothing has changed, which is
  // the usual case, no other thread is started. The others are read on several threads below
  // without a look before: the status of the opened file tells what was read.
  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    if (cached) {
      auto it = cached->find(e.name);
      if (it != cached->end() && it->second.trusted) {
        struct stat st{};
        if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        e.type = DT_REG;
        if (key_of(st) == it->second.key) {
          e.key = it->second.key;
          e.note = it->second.note;
          e.hit = e.seen = true;
          continue;
        }
      }
    }
    to_read.push_back(i);
  }

  parallel_for(to_read.size(), [&](std::size_t k) {
    auto& e = entries[to_read[k]];
    thread_local std::string buffer;
    struct stat st{};
    if (!read_file_at(dfd, e.name.c_str(), buffer, kMaxFileBytes, /*known_regular=*/e.type == DT_REG, &st)) return;
    e.key = key_of(st);
    e.seen = true;
    e.note = scanned_note_of(buffer, e.id);
    if (e.note && with_lower) e.note->prepare_search();
    // A large file's buffer is not kept for the life of the thread.
    if (buffer.capacity() > (std::size_t{1} << 20)) std::string().swap(buffer);
  });
  ::closedir(d);

  if (with_lower) {
    // Cached notes that no search has prepared yet.
    std::vector<const ScannedNote*> pending;
    for (const auto& e : entries)
      if (e.hit && e.note) pending.push_back(e.note.get());
    parallel_for(pending.size(), [&](std::size_t k) { pending[k]->prepare_search(); });
  }

  if (use_cache && g_enabled.load()) {
    // Every file found unchanged, and no other: the cached entry already says all this scan would.
    const bool unchanged = cached && cached->size() == entries.size() &&
                           std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.hit; });
    if (!unchanged) {
      // The folder's entry holds exactly the files of this listing, so removed files are
      // forgotten; only what this scan has seen is kept.
      auto fresh = std::make_shared<DirCache>();
      fresh->reserve(entries.size());
      for (const auto& e : entries)
        if (e.seen) fresh->emplace(e.name, CacheEntry{e.key, e.key.mtime < before - kRacyWindowNs, e.note});
      std::lock_guard lock(g_mutex);
      g_cache[dir_key] = std::move(fresh);
    }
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
