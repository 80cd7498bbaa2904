// The data folder's sub-folders are used only when they are real folders, only regular files are
// read, and what the program creates is private to the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

using ::testing::HasSubstr;

// Its text holds "word", so the search step would find this note if it followed the link.
constexpr const char* kNote = R"({"id":"a","title":"A","created":1,"updated":2,"blocks":[{"text":"word"}]})";

class DataFolderLinksTest : public testing::DataFolderTest {
 protected:
  // Everything under `dir` with its bytes and modification time, to show nothing was touched.
  static std::vector<std::string> snapshot(const std::filesystem::path& dir) {
    // The modification time is part of each line, so rewriting a file with the same bytes still
    // shows up as a change.
    std::vector<std::string> out;
    for (const auto& name : names_in(dir)) out.push_back(name + "=" + get(dir / name) + "@" + std::to_string(mtime_ms(dir / name)));
    return out;
  }
};

// One command and its expected outcome; exactly one of `answer` and `error` is set. The command is
// kept as a function because it must run later, once the link is in place.
struct Step {
  const char* what;
  std::function<Reply()> run;
  const char* answer;  // the successful answer, or nullptr when the command fails
  const char* error;   // a part of the error text
};

// Takes each folder in turn, puts a link to an outside folder in its place and runs the commands
// that use it. Reads must answer as if there were nothing there, writes must fail and name the
// link, and the outside files must stay as they were.
TEST_F(DataFolderLinksTest, LinkedFoldersAreNeitherReadNorWrittenNorPruned) {
  // 400 days are 34,560,000,000 ms, too many for a 32-bit int, hence the LL. The age gives any
  // pruning by date something old to find.
  const std::int64_t old = now_millis() - 400LL * 86'400'000;
  const std::vector<Step> notes_steps = {
      {"list", [] { return list_notes(); }, "[]", nullptr},
      {"search", [] { return search_notes("word"); }, "[]", nullptr},
      {"load", [] { return load_note("a"); }, "\"\"", nullptr},
      {"save", [] { return save_note("a", "t", "[]"); }, nullptr, "is a symbolic link, not a folder"},
      {"rename", [] { return rename_note("a", "t"); }, nullptr, "is a symbolic link, not a folder"},
      {"space", [] { return set_note_space("a", std::string("s")); }, nullptr, "is a symbolic link, not a folder"},
      {"delete", [] { return delete_note("a"); }, nullptr, "is a symbolic link, not a folder"},
      {"delete space", [] { return delete_space("s"); }, nullptr, "is a symbolic link, not a folder"},
  };
  // Here the notes folder is real and only the trash is a link. "gone" names no existing note, yet
  // the link is still the error expected.
  const std::vector<Step> trash_steps = {
      {"delete", [] { return delete_note("a"); }, nullptr, "is a symbolic link, not a folder"},
      {"delete missing", [] { return delete_note("gone"); }, nullptr, "is a symbolic link, not a folder"},
      {"restore", [] { return restore_note("old"); }, nullptr, "is a symbolic link, not a folder"},
  };
  const std::vector<Step> threads_steps = {
      {"load", [] { return load_thread("a"); }, "[]", nullptr},
      {"save", [] { return save_thread("a", json::Value::array()); }, nullptr, "is a symbolic link, not a folder"},
  };
  // Holds pointers to the step lists above, which must outlive the loop.
  const std::vector<std::pair<const char*, const std::vector<Step>*>> folders = {
      {"notes", &notes_steps}, {"trash", &trash_steps}, {"threads", &threads_steps}};

  for (const auto& [folder, steps] : folders) {
    SCOPED_TRACE(folder);
    // Clears the previous round's link. remove_all deletes a symbolic link itself and does not
    // follow it to the outside files.
    std::filesystem::remove_all(data());
    const auto outside = root_ / (std::string("outside-") + folder);
    put(outside / "a.json", kNote);
    put(outside / "old.json", R"({"id":"old","blocks":[]})");
    set_mtime_ms(outside / "a.json", old);
    set_mtime_ms(outside / "old.json", old);
    // Gives the trash round a real note to delete. In the notes round the next line removes it
    // again.
    put(data() / "notes" / "a.json", kNote);
    std::filesystem::remove_all(data() / folder);
    std::filesystem::create_directory_symlink(outside, data() / folder);
    // Taken after the times are set and before any command runs, so a later difference can come
    // only from the commands.
    const auto before = snapshot(outside);

    for (const auto& step : *steps) {
      SCOPED_TRACE(step.what);
      const auto r = step.run();
      if (step.answer) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, step.answer);
      } else {
        ASSERT_FALSE(r) << *r;
        EXPECT_THAT(r.error(), HasSubstr(step.error));
        // The message must name the path inside the data folder, not the place the link leads to.
        EXPECT_THAT(r.error(), HasSubstr((data() / folder).string()));
      }
    }
    EXPECT_EQ(snapshot(outside), before);
    // Also rules out a command that quietly swapped the link for a new real folder.
    EXPECT_TRUE(std::filesystem::is_symlink(data() / folder));
  }
}

TEST_F(DataFolderLinksTest, OnlyRegularNoteFilesAreRead) {
  const auto outside = root_ / "outside";
  put(outside / "note.json", R"({"id":"linked","blocks":[{"text":"word"}]})");
  put(notes() / "good.json", R"({"id":"good","blocks":[{"text":"word"}]})");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // check the file type would hang the test.
  ASSERT_EQ(::mkfifo((notes() / "fifo.json").c_str(), 0600), 0);
  // /dev/zero never reaches an end, so reading it whole would never finish.
  std::filesystem::create_symlink("/dev/zero", notes() / "zero.json");
  std::filesystem::create_symlink(outside / "note.json", notes() / "link.json");
  std::filesystem::create_directory(notes() / "dir.json");
  {
    // A sparse file past the size bound, starting like a note.
    const int fd = ::open((notes() / "big.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{\"id\":\"big\",", 12), 12);
    // 65 << 20 is 68,157,440 bytes, one MiB over the limit. ftruncate extends the file without
    // writing that data.
    ASSERT_EQ(::ftruncate(fd, (65 << 20)), 0);
    ::close(fd);
  }

  // None of these hang or grow without end; only the regular note is listed and found.
  EXPECT_EQ(json::Value::parse(list_notes().value()).size(), 1u);
  EXPECT_EQ(json::Value::parse(list_notes().value())[0]["id"], "good");
  EXPECT_EQ(json::Value::parse(search_notes("word").value()).size(), 1u);

  const struct {
    const char* id;
    const char* error;
  } cases[] = {
      {"fifo", "Not a regular file"},
      {"zero", "Not a regular file (a symbolic link)"},
      {"link", "Not a regular file (a symbolic link)"},
      {"dir", "Is a directory"},
      {"big", "File too large (over 64 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The same file gets two different answers: loading gives an empty JSON string, while renaming
    // reports the reason.
    EXPECT_EQ(load_note(c.id).value(), "\"\"");
    EXPECT_EQ(rename_note(c.id, "x"), Reply(fail(c.error)));
  }
  // The rename of "link" above must not have written through to its target.
  EXPECT_EQ(get(outside / "note.json"), R"({"id":"linked","blocks":[{"text":"word"}]})");
}

TEST_F(DataFolderLinksTest, DataFolderIsPrivateAndFilesFollowTheUmask) {
  // The folder must not exist yet, because the 0700 mode applies only when mkdir creates it; an
  // existing folder keeps the mode it has.
  ASSERT_FALSE(std::filesystem::exists(data()));
  const auto dir = app_data_dir();
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // umask returns the old mask, which is put back at the end because it belongs to the whole
  // process. With 027, a file asked for as 0666 becomes 0640.
  const mode_t saved = ::umask(027);
  ASSERT_TRUE(save_note("a", "A", "[]"));
  ASSERT_EQ(::stat(id_path(notes(), "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::umask(022);
  // Saves the same note again under the new mask: the result follows the current umask, not the
  // 0640 of the file it replaces.
  ASSERT_TRUE(save_note("a", "A", "[]"));
  ASSERT_EQ(::stat(id_path(notes(), "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Secrets ask for less, and get it whatever the umask.
  ASSERT_TRUE(write_file_atomic(dir / "secret", "s", 0600));
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(saved);
}

TEST_F(DataFolderLinksTest, LoadNoteOfAFileThatIsNotUtf8AnswersEmpty) {
  // The byte 0xFF cannot occur in UTF-8. In the next file 0xC3 opens a two-byte sequence that is
  // cut off, and it stands after the closing brace, so the check has to cover the whole file and
  // not just its strings.
  put(notes() / "in-string.json", "{\"id\":\"a\",\"blocks\":[],\"x\":\"\xFF\"}");
  put(notes() / "after.json", "{\"id\":\"b\",\"blocks\":[]}\xC3");
  put(notes() / "damaged.json", R"({"id":"c"})");
  EXPECT_EQ(load_note("in-string").value(), "\"\"");
  EXPECT_EQ(load_note("after").value(), "\"\"");
  // A UTF-8 file that is not a note is still reported.
  auto damaged = load_note("damaged");
  // Stops here if the load succeeded, since the next line reads the error.
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error(), HasSubstr("missing field `blocks`"));
}

}  // namespace
}  // namespace bn::notebook
