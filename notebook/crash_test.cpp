// A process killed while saving notes leaves every note file readable.
#include <gtest/gtest.h>

#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

class CrashTest : public testing::DataFolderTest {};

// Runs in the forked child and must never return, or the child would carry on with the parent's
// test loop.
[[noreturn]] void save_forever() {
  for (unsigned i = 0;; ++i) {
    // Only seven ids, so after the first few passes the saves replace files that already exist.
    const std::string id = "note-" + std::to_string(i % 7);
    // Lengths run from 200 to 6199 bytes: i = 7 gives 200 + 6839 % 6000 = 1039 times 'h'.
    const std::string text(200 + (i * 977) % 6000, static_cast<char>('a' + i % 26));
    save_note(id, "Title " + std::to_string(i), R"([{"type":"paragraph","content":[{"text":")" + text + "\"}]}]");
    if (i % 5 == 0) rename_note(id, "Renamed " + std::to_string(i));
    if (i % 11 == 0) save_note_entities(id, {"Ann", std::to_string(i)});
  }
}

TEST_F(CrashTest, KilledWhileSavingLeavesReadableNotes) {
  notes();  // the folder exists before the first child starts
  // The fixed seed repeats the same pauses, though where each kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause_us(200, 20'000);
  for (int round = 0; round < 60; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever();
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that had already exited by itself would still accept the kill until it is waited
    // for; this check catches that.
    ASSERT_TRUE(WIFSIGNALED(status));

    size_t note_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(notes())) {
      const auto name = entry.path().filename().string();
      if (!has_json_extension(name)) continue;  // temporary files of interrupted writes
      ++note_files;
      auto note = parse_note_file(get(entry.path()));
      ASSERT_TRUE(note) << round << " " << name << ": " << note.error();
    }
    auto listed = list_notes();
    ASSERT_TRUE(listed);
    // Comparing the counts shows that the listing left no note file out.
    EXPECT_EQ(json::Value::parse(*listed).size(), note_files) << round;
  }
}

}  // namespace
}  // namespace bn::notebook
