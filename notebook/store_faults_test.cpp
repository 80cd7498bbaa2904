// The notebook's writes under faults: another copy of the program working on the same folder, and
// writes the file system refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/spaces.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

using ::testing::HasSubstr;

class StoreFaultsTest : public testing::DataFolderTest {
 protected:
  // Every file under the data folder with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data()))
      if (e.is_regular_file()) out[std::filesystem::relative(e.path(), data()).string()] = get(e.path());
    return out;
  }
};

NoteFile note_at(const std::filesystem::path& path) {
  auto text = read_file(path);
  EXPECT_TRUE(text) << path << ": " << text.error();
  auto note = parse_note_file(text.value_or(""));
  EXPECT_TRUE(note) << note.error();
  return note.value_or(NoteFile{});
}

std::string text_at(const std::filesystem::path& path) { return read_file(path).value_or("<missing>"); }

// ---- Another copy of the program -----------------------------------------------------------------

// True while some flock() waits for the file at `path`: /proc/locks shows such a waiter as a "->"
// line naming the file's inode.
bool someone_waits_for(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// The other copy: holds the notebook's lock through its own open file, as another process would.
class OtherCopy {
 public:
  explicit OtherCopy(const std::filesystem::path& lock_file)
      : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~OtherCopy() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr const char* kNote =
    R"({"id":"n","title":"Before","created":1,"updated":2,"blocks":[{"text":"before"}],"space":"sp-1","entities":["Ann"],"custom_title":false})";
// What the other copy stores while it holds the lock: a save it has acknowledged.
constexpr const char* kOthersNote =
    R"({"id":"n","title":"Theirs","created":1,"updated":3,"blocks":[{"text":"theirs"}],"space":"sp-1","entities":["Ann"],"custom_title":true})";
constexpr const char* kSpaces = R"([{"id":"sp-1","name":"One"}])";
constexpr const char* kOthersSpaces = R"([{"id":"sp-1","name":"One"},{"id":"sp-2","name":"Theirs"}])";

// Each command that reads, changes and writes the notebook waits for the other copy's lock before
// it reads, so what the other copy stored meanwhile is kept.
TEST_F(StoreFaultsTest, ChangesWaitForAnotherCopyAndKeepWhatItStored) {
  struct Case {
    const char* what;
    std::function<Reply()> run;
    // Where the other copy's note lies while it holds the lock (the command moves it otherwise).
    const char* others_folder;
    std::function<void(const std::filesystem::path& data)> check;
  };
  const std::vector<Case> cases = {
      {"save_note", [] { return save_note("n", "Mine", R"([{"text":"mine"}])"); }, "notes",
       [](const std::filesystem::path& data) {
         const auto n = note_at(data / "notes" / "n.json");
         EXPECT_EQ(n.blocks_json, R"([{"text":"mine"}])");
         EXPECT_EQ(n.title, "Theirs");  // their rename made the title the user's
       }},
      {"rename_note", [] { return rename_note("n", "Renamed"); }, "notes",
       [](const std::filesystem::path& data) {
         const auto n = note_at(data / "notes" / "n.json");
         EXPECT_EQ(n.blocks_json, R"([{"text":"theirs"}])");
         EXPECT_EQ(n.title, "Renamed");
       }},
      {"set_note_space", [] { return set_note_space("n", std::string("sp-2")); }, "notes",
       [](const std::filesystem::path& data) {
         const auto n = note_at(data / "notes" / "n.json");
         EXPECT_EQ(n.blocks_json, R"([{"text":"theirs"}])");
         EXPECT_EQ(n.space, "sp-2");
       }},
      {"save_note_entities", [] { return save_note_entities("n", {"Bo"}); }, "notes",
       [](const std::filesystem::path& data) {
         const auto n = note_at(data / "notes" / "n.json");
         EXPECT_EQ(n.blocks_json, R"([{"text":"theirs"}])");
         EXPECT_EQ(n.entities, std::vector<std::string>{"Bo"});
       }},
      {"delete_space", [] { return delete_space("sp-1"); }, "notes",
       [](const std::filesystem::path& data) {
         const auto n = note_at(data / "notes" / "n.json");
         EXPECT_EQ(n.blocks_json, R"([{"text":"theirs"}])");
         EXPECT_EQ(n.space, std::nullopt);
         EXPECT_EQ(list_spaces().value(), R"([{"id":"sp-2","name":"Theirs"}])");
       }},
      {"create_space", [] { return create_space("Mine"); }, "notes",
       [](const std::filesystem::path& data) {
         auto spaces = load_spaces();
         ASSERT_EQ(spaces.size(), 3u);
         EXPECT_EQ(spaces[1].name, "Theirs");
         EXPECT_EQ(spaces[2].name, "Mine");
         EXPECT_EQ(text_at(data / "notes" / "n.json"), kOthersNote);
       }},
      {"delete_note", [] { return delete_note("n"); }, "notes",
       [](const std::filesystem::path& data) {
         EXPECT_FALSE(std::filesystem::exists(data / "notes" / "n.json"));
         EXPECT_EQ(text_at(data / "trash" / "n.json"), kOthersNote);
       }},
      {"restore_note", [] { return restore_note("n"); }, "trash",
       [](const std::filesystem::path& data) {
         EXPECT_FALSE(std::filesystem::exists(data / "trash" / "n.json"));
         EXPECT_EQ(text_at(data / "notes" / "n.json"), kOthersNote);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data());
    const std::string folder = c.others_folder;
    put(data() / folder / "n.json", kNote);
    put(data() / "spaces.json", kSpaces);
    const auto lock_file = data() / "notes.lock";

    OtherCopy other(lock_file);
    Reply answer;
    std::thread command([&] { answer = c.run(); });
    for (int i = 0; i < 30'000 && !someone_waits_for(lock_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool waited = someone_waits_for(lock_file);
    EXPECT_TRUE(waited) << "the command did not wait for the other copy's lock";
    // While the command waits, the other copy stores its change and lets go.
    put(data() / folder / "n.json", kOthersNote);
    put(data() / "spaces.json", kOthersSpaces);
    other.release();
    command.join();
    ASSERT_TRUE(answer) << answer.error();
    c.check(data());
  }
}

// ---- Writes the file system refuses ----------------------------------------------------------------

// Files larger than `bytes` cannot be written for the life of the object, as on a disk that is full
// but for those bytes (the write fails with "File too large").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    const rlimit limit{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit saved_{};
};

TEST_F(StoreFaultsTest, EveryStoringCommandAnswersTheWriteErrorAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<Reply()> run;
  };
  const std::vector<Case> cases = {
      {"create_space", [] { return create_space("A space with a name long enough"); }},
      {"delete_space of a space no note is in", [] { return delete_space("sp-2"); }},
      {"save_note", [] { return save_note("n", "Title", R"([{"text":"a longer text than the file may hold"}])"); }},
      {"save_note of a new note", [] { return save_note("new", "Title", "[]"); }},
      {"rename_note", [] { return rename_note("n", "Renamed"); }},
      {"set_note_space", [] { return set_note_space("n", std::string("sp-2")); }},
      {"save_note_entities", [] { return save_note_entities("n", {"Bo", "Cy"}); }},
      {"save_thread", [] { return save_thread("n", json::Value::parse(R"([{"role":"user","content":"hello"}])")); }},
  };
  put(notes() / "n.json", kNote);
  put(data() / "spaces.json", R"([{"id":"sp-1","name":"One"},{"id":"sp-2","name":"Two"}])");
  threads_dir();
  put(data() / "notes.lock", "");  // as after any earlier change
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply answer;
    {
      FileSizeLimit limit(16);
      answer = c.run();
    }
    ASSERT_FALSE(answer) << *answer;
    EXPECT_THAT(answer.error(), HasSubstr("File too large"));
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(list_spaces().value(), R"([{"id":"sp-1","name":"One"},{"id":"sp-2","name":"Two"}])");
}

TEST_F(StoreFaultsTest, ASpaceDeletionThatCannotClearANoteSaysSoAndFinishesWhenAskedAgain) {
  put(notes() / "n.json", kNote);
  put(notes() / "other.json", R"({"id":"other","blocks":[],"space":"sp-2"})");
  put(data() / "spaces.json", kSpaces);
  {
    // Room for the emptied list, not for the note.
    FileSizeLimit limit(64);
    auto answer = delete_space("sp-1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the space is removed, but 1 note still name it: File too large");
  }
  EXPECT_EQ(list_spaces().value(), "[]");
  EXPECT_EQ(note_at(notes() / "n.json").space, "sp-1");
  ASSERT_EQ(delete_space("sp-1").value(), "null");
  EXPECT_EQ(note_at(notes() / "n.json").space, std::nullopt);
  EXPECT_EQ(note_at(notes() / "other.json").space, "sp-2");
}

TEST_F(StoreFaultsTest, ALegacyNotebookThatCannotBeImportedYetStaysForTheNextListing) {
  put(data() / "notebook.json", R"([{"type":"paragraph","content":[{"text":"from the old notebook"}]}])");
  notes();
  {
    FileSizeLimit limit(32);
    EXPECT_EQ(list_notes().value(), "[]");
  }
  EXPECT_TRUE(std::filesystem::exists(data() / "notebook.json"));
  EXPECT_FALSE(std::filesystem::exists(data() / "notebook.json.bak"));
  auto listed = json::Value::parse(list_notes().value());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "My notebook");
  EXPECT_FALSE(std::filesystem::exists(data() / "notebook.json"));
  EXPECT_TRUE(std::filesystem::exists(data() / "notebook.json.bak"));
}

}  // namespace
}  // namespace bn::notebook
