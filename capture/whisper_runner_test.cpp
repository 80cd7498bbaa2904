#include "capture/whisper_runner.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "base/wav.h"
#include "capture/testing/stand_in.h"

namespace fs = std::filesystem;
using namespace bn::capture;
using namespace bn::capture::testing;
using Kind = WhisperOutcome::Kind;

namespace {

class WhisperRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bn-stt-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "models");
    std::ofstream(dir_ / "models" / "m.bin") << "model";
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    use_script(kStrictStandIn);
    ::setenv("BRIMNOTE_WHISPER_MODEL", (dir_ / "models" / "m.bin").c_str(), 1);
    ::setenv("STANDIN_EXPECT_MODEL", (dir_ / "models" / "m.bin").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    ::unsetenv("BRIMNOTE_WHISPER_CLI");
    ::unsetenv("BRIMNOTE_WHISPER_MODEL");
    ::unsetenv("STANDIN_EXPECT_MODEL");
    fs::remove_all(dir_);
  }
  void use_script(const std::string& body) {
    write_script(dir_ / "bin" / "stt", body);
    ::setenv("BRIMNOTE_WHISPER_CLI", (dir_ / "bin" / "stt").c_str(), 1);
  }
  std::string failure() {
    auto f = bn::read_file(dir_ / "bin" / "failure");
    return f ? *f : "";
  }
  static std::string wav_of(std::size_t n) { return bn::encode_wav_16k(std::vector<float>(n, 0.25f)).value(); }

  fs::path dir_;
  std::string old_tmpdir_;
};

}  // namespace

namespace {

// The name the WAV had in the temporary folder, as the stand-in saw it, and whether that name was
// already gone while the program ran.
std::pair<fs::path, bool> wav_name_seen(const fs::path& bin) {
  std::string seen = bn::read_file(bin / "last-wav").value();
  seen.pop_back();
  constexpr std::string_view deleted = " (deleted)";
  const bool gone = seen.ends_with(deleted);
  if (gone) seen.resize(seen.size() - deleted.size());
  return {fs::path(seen), gone};
}

}  // namespace

TEST_F(WhisperRunner, GivesTheProgramItsCommandLineFolderAndAPrivateWavThenDeletesIt) {
  auto text = run_whisper(wav_of(16000));
  EXPECT_EQ(failure(), "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "samples 16000");
  const auto [used, gone] = wav_name_seen(dir_ / "bin");
  EXPECT_EQ(used.parent_path(), fs::absolute(dir_ / "tmp"));
  EXPECT_EQ(used.filename().string().rfind("qv-brimnote-", 0), 0u);
  EXPECT_EQ(used.extension(), ".wav");
  // The recording had no name on disk while the program ran, so a crash then leaves none behind.
  EXPECT_TRUE(gone);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(WhisperRunner, EachRunGetsAFileNameOfItsOwn) {
  ASSERT_TRUE(run_whisper(wav_of(10)));
  ASSERT_TRUE(run_whisper(wav_of(10)));
  const std::string all = bn::read_file(dir_ / "bin" / "all-wavs").value();
  const auto nl = all.find('\n');
  EXPECT_NE(all.substr(0, nl), all.substr(nl + 1, all.size() - nl - 2));
}

TEST_F(WhisperRunner, OutputAndExitCodeDecideTheOutcome) {
  struct Case {
    const char* out;
    int code;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"  hello world \\n", 0, Kind::Text, "hello world"},
      {"first\\nsecond\\n", 0, Kind::Text, "first\nsecond"},
      {" \\n\\t  \\n", 0, Kind::Blank, ""},
      {"", 0, Kind::Blank, ""},
      {"\\342\\200\\203spaced\\342\\200\\203", 0, Kind::Text, "spaced"},  // U+2003 EM SPACE trimmed
      {"\\377 ok", 0, Kind::Text, "\xEF\xBF\xBD ok"},                     // invalid UTF-8 replaced
      {"words", 1, Kind::Failed, ""},
      {"words", 2, Kind::Failed, ""},
  };
  for (const auto& c : cases) {
    use_script(printing_stand_in(c.out, c.code));
    const WhisperOutcome o = run_whisper_outcome(wav_of(100));
    EXPECT_EQ(o.kind, c.kind) << c.out << " exit " << c.code;
    EXPECT_EQ(o.text, c.text) << c.out;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(WhisperRunner, AProgramThatNeverEndsIsKilledAtTheLimitAndYieldsNothing) {
  // The program starts a child of its own, says so, then waits for it for ever.
  use_script("#!/bin/sh\nsleep 1000 &\necho $! > \"$(dirname \"$0\")/child.new\"\n"
             "mv \"$(dirname \"$0\")/child.new\" \"$(dirname \"$0\")/child\"\necho partial\nwait\n");
  // A limit the program may reach before it has started its child on a busy machine: then it is
  // tried again with a longer one, until the child was started inside the limit.
  std::optional<std::string> child;
  for (auto limit = std::chrono::milliseconds(300); !child && limit <= std::chrono::minutes(1); limit *= 4) {
    const WhisperOutcome o = run_whisper_outcome(wav_of(100), WhisperLimits{limit, 0});
    EXPECT_EQ(o.kind, Kind::Failed);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    if (auto written = bn::read_file(dir_ / "bin" / "child")) child = *written;
  }
  ASSERT_TRUE(child) << "the program never started its child within a limit";
  // The program's own child went with it (its whole process group was killed): left alone, it
  // would sleep for 1000 s.
  const int pid = std::stoi(*child);
  bool gone = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !gone && std::chrono::steady_clock::now() < until;) {
    auto stat = bn::read_file("/proc/" + std::to_string(pid) + "/stat");
    gone = !stat || stat->find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(WhisperRunner, RelativePathsAreMadeAbsoluteBeforeTheProgramChangesFolder) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  ::setenv("BRIMNOTE_WHISPER_CLI", "bin/stt", 1);
  ::setenv("BRIMNOTE_WHISPER_MODEL", "models/m.bin", 1);
  auto text = run_whisper(wav_of(5));
  fs::current_path(cwd);
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(text, "samples 5");
}

TEST_F(WhisperRunner, LinksInTheTemporaryFolderAreNeverFollowed) {
  std::ofstream(dir_ / "victim") << "keep";
  for (int n = 0; n < 64; ++n) {
    fs::create_symlink(dir_ / "victim", dir_ / "tmp" / ("qv-brimnote-" + std::to_string(n) + ".wav"));
  }
  auto text = run_whisper(wav_of(3));
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(text, "samples 3");
  EXPECT_EQ(bn::read_file(dir_ / "victim").value(), "keep");
}

TEST_F(WhisperRunner, PlantedNamesCannotStopARun) {
  // Anyone who can write to the temporary folder may create names first: every name a counter
  // would give, as files and as links. The run still gets a file of its own, with a name nobody
  // could have guessed, and leaves the planted ones alone.
  std::ofstream(dir_ / "victim") << "keep";
  for (int n = 0; n < 1000; ++n) {
    const fs::path planted = dir_ / "tmp" / ("qv-brimnote-" + std::to_string(n) + ".wav");
    if (n % 2) fs::create_symlink(dir_ / "victim", planted); else std::ofstream(planted) << "planted";
  }
  auto text = run_whisper(wav_of(3));
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(text, "samples 3");
  const std::string name = wav_name_seen(dir_ / "bin").first.filename().string();
  // qv-brimnote-<16 hex digits>.wav
  const std::string_view prefix = "qv-brimnote-", suffix = ".wav";
  const bool named = name.size() == prefix.size() + 16 + suffix.size() && name.starts_with(prefix) &&
                     name.ends_with(suffix) &&
                     std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  EXPECT_TRUE(named) << name;
  EXPECT_EQ(bn::read_file(dir_ / "victim").value(), "keep");
  EXPECT_EQ(bn::read_file(dir_ / "tmp" / "qv-brimnote-0.wav").value(), "planted");
  std::size_t left = 0;
  for (auto& e : fs::directory_iterator(dir_ / "tmp")) left += e.path().filename().string().rfind("qv-brimnote-", 0) == 0;
  EXPECT_EQ(left, 1000u);
}

TEST_F(WhisperRunner, UnresolvedOrUnstartableProgramsYieldNothing) {
  ::setenv("BRIMNOTE_WHISPER_CLI", "", 1);
  EXPECT_EQ(run_whisper_outcome(wav_of(1)).kind, Kind::Failed);
  ::setenv("BRIMNOTE_WHISPER_CLI", (dir_ / "bin" / "missing").c_str(), 1);
  EXPECT_EQ(run_whisper_outcome(wav_of(1)).kind, Kind::Failed);
  std::ofstream(dir_ / "bin" / "not-executable") << "#!/bin/sh\necho hi\n";
  ::setenv("BRIMNOTE_WHISPER_CLI", (dir_ / "bin" / "not-executable").c_str(), 1);
  EXPECT_EQ(run_whisper_outcome(wav_of(1)).kind, Kind::Failed);
  ::unsetenv("BRIMNOTE_WHISPER_CLI");
  EXPECT_EQ(run_whisper_outcome(wav_of(1)).kind, Kind::Failed);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST(WhisperLimit, BasePlusThreeTimesTheAudioLength) {
  EXPECT_EQ(whisper_time_limit(44, {}), std::chrono::seconds(120));
  EXPECT_EQ(whisper_time_limit(44 + 32000 * 10, {}), std::chrono::seconds(150));
  EXPECT_EQ(whisper_time_limit(0, {}), std::chrono::seconds(120));
  EXPECT_EQ(whisper_time_limit(44 + 32000 * 3600, {}), std::chrono::seconds(120 + 3 * 3600));
}
