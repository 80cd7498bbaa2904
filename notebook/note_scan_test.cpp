// The per-file cache behind listing, search and the corpus answers exactly what a fresh scan does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "notebook/corpus.h"
#include "notebook/note_file.h"
#include "notebook/note_scan.h"
#include "notebook/notebook_commands.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

struct Answers {
  std::string list, search_a, search_b, corpus;
  bool operator==(const Answers&) const = default;
};

Answers answers() {
  return {list_notes().value(), search_notes("alpha").value(), search_notes("beta").value(), notes_corpus()};
}

class ScanCacheTest : public testing::DataFolderTest {
 protected:
  void TearDown() override {
    set_scan_cache_enabled(true);
    DataFolderTest::TearDown();
  }
  std::string note_text(const std::string& id, const std::string& word, std::int64_t updated) {
    NoteFile n;
    n.id = id;
    n.title = "T " + id;
    n.updated = updated;
    n.blocks_json = json::dump(json::Value::array({json::Value{{"text", word + " text of " + id}}}));
    return note_to_json(n);
  }
  // The cached answers, then the answers of a scan without any cache; both must agree.
  void expect_same_as_fresh(const char* step) {
    SCOPED_TRACE(step);
    const auto cached = answers();
    const auto cached_again = answers();
    set_scan_cache_enabled(false);
    const auto fresh = answers();
    set_scan_cache_enabled(true);
    EXPECT_EQ(cached, fresh);
    EXPECT_EQ(cached_again, fresh);
  }
  // Overwrites bytes in place, keeping the size, and puts the old modification time back.
  static void edit_in_place(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const auto old_time = mtime_ms(path);
    auto text = read_file(path).value();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
    ::close(fd);
    set_mtime_ms(path, old_time);
  }
};

TEST_F(ScanCacheTest, AnswersMatchAFreshScanThroughChanges) {
  set_scan_cache_enabled(true);
  const auto hour_ago = now_millis() - 3'600'000;
  for (int i = 0; i < 6; ++i) {
    const auto id = "n" + std::to_string(i);
    put(notes() / (id + ".json"), note_text(id, i % 2 ? "alpha" : "beta", i));
    set_mtime_ms(notes() / (id + ".json"), hour_ago);  // old enough to be trusted
  }
  expect_same_as_fresh("initial");

  edit_in_place(notes() / "n0.json", "beta", "ALFA");
  expect_same_as_fresh("same size, same modification time");

  edit_in_place(notes() / "n1.json", "alpha", "omega");
  expect_same_as_fresh("same size, new modification time");

  ASSERT_TRUE(save_note("n2", "new title", R"([{"text":"alpha now"}])"));
  ASSERT_TRUE(rename_note("n3", "Renamed"));
  expect_same_as_fresh("commands rewrite notes");

  std::filesystem::rename(notes() / "n4.json", notes() / "moved.json");
  std::filesystem::rename(notes() / "n5.json", notes() / "n4.json");
  expect_same_as_fresh("files renamed over each other");

  edit_in_place(notes() / "moved.json", "\"blocks\"", "\"blocks'");
  expect_same_as_fresh("a note becomes damaged");

  put(notes() / "moved.json", note_text("moved", "alpha", 99));
  set_mtime_ms(notes() / "moved.json", hour_ago);
  expect_same_as_fresh("a damaged note is repaired with an old time");

  ASSERT_TRUE(delete_note("n2"));
  ASSERT_TRUE(delete_note("n0"));
  ASSERT_TRUE(restore_note("n2"));
  expect_same_as_fresh("delete and restore");

  // Names of trusted notes taken over by what is not a regular file.
  std::filesystem::remove(notes() / "n1.json");
  std::filesystem::create_symlink(notes() / "moved.json", notes() / "n1.json");
  std::filesystem::remove(notes() / "n3.json");
  std::filesystem::create_directory(notes() / "n3.json");
  expect_same_as_fresh("a link and a folder in place of notes");
  EXPECT_EQ(list_notes().value().find("\"n1\""), std::string::npos);
  EXPECT_EQ(list_notes().value().find("\"n3\""), std::string::npos);

  std::filesystem::remove_all(notes());
  expect_same_as_fresh("folder removed");
}

TEST_F(ScanCacheTest, RapidRewritesAreNeverServedStale) {
  set_scan_cache_enabled(true);
  // Same size and written within the clock's granularity: only the times can tell them apart.
  for (int round = 0; round < 50; ++round) {
    const std::string word = round % 2 ? "alpha" : "betaa";
    put(notes() / "r.json", note_text("r", word, round));
    const auto cached = answers();
    set_scan_cache_enabled(false);
    const auto fresh = answers();
    set_scan_cache_enabled(true);
    ASSERT_EQ(cached, fresh) << round;
  }
}

TEST_F(ScanCacheTest, CorpusFromOtherThreadsWhileNotesChange) {
  set_scan_cache_enabled(true);
  for (int i = 0; i < 20; ++i) put(notes() / ("c" + std::to_string(i) + ".json"), note_text("c" + std::to_string(i), "alpha", i));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done) {
        const auto corpus = notes_corpus();
        // Every note is always there: rewrites replace files whole.
        size_t sections = 0;
        for (size_t at = corpus.find("=== NOTE:"); at != std::string::npos; at = corpus.find("=== NOTE:", at + 1)) ++sections;
        if (sections != 20) ++bad;
      }
    });
  for (int round = 0; round < 200; ++round)
    ASSERT_TRUE(save_note("c" + std::to_string(round % 20), "t", R"([{"text":"alpha )" + std::to_string(round) + "\"}]"));
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad, 0);
  expect_same_as_fresh("after concurrent use");
}

// A read that fails (here: no file descriptor left) is not remembered as "not a note": once the
// fault is gone, listing, search and the corpus have every note again.
TEST_F(ScanCacheTest, ReadFailuresAreNotRemembered) {
  set_scan_cache_enabled(true);
  const auto hour_ago = now_millis() - 3'600'000;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "f" + std::to_string(i);
    put(notes() / (id + ".json"), note_text(id, "alpha", hour_ago + i));
    set_mtime_ms(notes() / (id + ".json"), hour_ago + i);  // long settled: cached entries are trusted
  }
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest_free = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // The notes folder can be opened, none of its files can.
  rlimit tight = was;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string during = list_notes().value_or("<failed>");
  const std::string corpus_during = notes_corpus();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(during, "[]");
  EXPECT_EQ(corpus_during, "");

  const auto after = answers();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "\"f" + std::to_string(i) + "\"";
    EXPECT_NE(after.list.find(id), std::string::npos) << id;
    EXPECT_NE(after.search_a.find(id), std::string::npos) << id;
  }
  expect_same_as_fresh("after the fault");
}

}  // namespace
}  // namespace bn::notebook
