/*
 * Checks how the program and model paths are resolved, using small folders made under the
 * temporary directory and the two environment variables. The published pair cannot be reset, so
 * the order of steps matters: the unset state is checked first, then incomplete folders, then
 * complete ones, then the overrides.
 */
#include "capture/whisper_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace bn::capture;

namespace {

// All folders of one process share a parent named after its pid, so removing that parent cleans up
// everything.
fs::path make_folder(const std::string& name, bool cli, bool model) {
  fs::path dir = fs::temp_directory_path() / ("bn-whisper-paths-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  if (cli) std::ofstream(dir / kWhisperCliName) << "x";
  if (model) std::ofstream(dir / kWhisperModelName) << "x";
  return dir;
}

// Clears both variables on entry, in case the calling shell set them, and again on exit so that no
// setting reaches the next test.
struct EnvGuard {
  EnvGuard() { ::unsetenv("BRIMNOTE_WHISPER_CLI"); ::unsetenv("BRIMNOTE_WHISPER_MODEL"); }
  ~EnvGuard() { ::unsetenv("BRIMNOTE_WHISPER_CLI"); ::unsetenv("BRIMNOTE_WHISPER_MODEL"); }
};

}  // namespace

// The pair is set once per process, so the whole sequence lives in one test.
TEST(WhisperPaths, FirstCompleteFolderWinsAndLaterOnesAreDropped) {
  EnvGuard env;
  EXPECT_FALSE(whisper_paths());
  EXPECT_FALSE(whisper_cli_path());
  EXPECT_FALSE(whisper_model_path());

  // A folder with just one of the files, or neither, must answer false and publish nothing.
  EXPECT_FALSE(resolve_whisper_paths(make_folder("cli-only", true, false)));
  EXPECT_FALSE(resolve_whisper_paths(make_folder("model-only", false, true)));
  EXPECT_FALSE(resolve_whisper_paths(make_folder("empty", false, false)));
  EXPECT_FALSE(whisper_paths());

  // A directory with the program's name counts: existence is all that is asked.
  fs::path odd = make_folder("dir-entry", false, true);
  fs::create_directory(odd / kWhisperCliName);
  fs::path first = make_folder("first", true, true);
  // The first complete folder sets the pair; the next two calls answer true yet must leave it
  // unchanged.
  EXPECT_TRUE(resolve_whisper_paths(first));
  EXPECT_TRUE(resolve_whisper_paths(make_folder("second", true, true)));
  EXPECT_TRUE(resolve_whisper_paths(odd));
  ASSERT_TRUE(whisper_paths());
  EXPECT_EQ(whisper_paths()->cli, (first / kWhisperCliName).string());
  EXPECT_EQ(whisper_paths()->model, (first / kWhisperModelName).string());
  EXPECT_EQ(whisper_cli_path(), (first / kWhisperCliName).string());
  EXPECT_EQ(whisper_model_path(), (first / kWhisperModelName).string());

  // The environment overrides on every call, the empty text included; invalid UTF-8 is ignored.
  ::setenv("BRIMNOTE_WHISPER_CLI", "", 1);
  ::setenv("BRIMNOTE_WHISPER_MODEL", "/m/model.bin", 1);
  EXPECT_EQ(whisper_cli_path(), "");
  EXPECT_EQ(whisper_model_path(), "/m/model.bin");
  ::setenv("BRIMNOTE_WHISPER_CLI", "/bad/\xff", 1);
  // The byte 0xFF cannot occur in UTF-8, so the lookup falls back to the published pair.
  EXPECT_EQ(whisper_cli_path(), (first / kWhisperCliName).string());
  fs::remove_all(first.parent_path());
}

// Holds whether or not a pair was published earlier in the process, because the environment is
// asked first.
TEST(WhisperPaths, EnvironmentAloneResolvesBoth) {
  EnvGuard env;
  ::setenv("BRIMNOTE_WHISPER_CLI", "/opt/stt/run", 1);
  EXPECT_EQ(whisper_cli_path(), "/opt/stt/run");
  ::setenv("BRIMNOTE_WHISPER_MODEL", "/opt/stt/model", 1);
  EXPECT_EQ(whisper_model_path(), "/opt/stt/model");
}
