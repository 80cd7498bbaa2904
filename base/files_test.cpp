// Exclusive creation: exactly one writer gets the name, whole; everyone else fails and leaves it.
#include "base/files.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_folder.h"

namespace bn {
namespace {

using files_testing::TempFolder;

// Exercises write_file_exclusive in temporary folders, first against names already taken, then
// with eight threads racing for one name. Each test reads the file back to see whose bytes it
// holds, then uses names_in to list the folder, where a left-over temporary would show up as an
// extra name. The listing is a set, so the order in which the folder yields its entries does not
// matter.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(WriteFileExclusive, WritesOnlyWhereNothingIsYet) {
  TempFolder dir("files-test");
  const auto path = dir.path() / "key";
  ASSERT_TRUE(write_file_exclusive(path, "first\n", 0600));
  EXPECT_FALSE(write_file_exclusive(path, "second\n", 0600));
  EXPECT_EQ(read_file(path).value_or(""), "first\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link, a folder or anything else in the name's place is left as it is too.
  std::filesystem::create_symlink(path, dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(write_file_exclusive(dir.path() / "link", "x", 0600));
  EXPECT_FALSE(write_file_exclusive(dir.path() / "folder", "x", 0600));
  // The link points at this file, so unchanged text also shows that nothing was written through
  // it.
  EXPECT_EQ(read_file(path).value_or(""), "first\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "key", "link"})) << "no temporary file is left";
}

TEST(WriteFileExclusive, OneOfManyAtOnceWinsAndItsBytesStayWhole) {
  TempFolder dir("files-race");
  for (int round = 0; round < 50; ++round) {
    const auto path = dir.path() / ("key-" + std::to_string(round));
    std::atomic<int> winners{0}, winner{-1};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
      writers.emplace_back([&, w] {
        // Each thread writes its own letter, 4096 times, so a file mixed from two writers would
        // match no single letter.
        if (write_file_exclusive(path, std::string(4096, static_cast<char>('a' + w)), 0600)) {
          ++winners;
          winner = w;
        }
      });
    for (auto& t : writers) t.join();
    // Stops here unless exactly one thread won, so `winner` below is that thread's number and not
    // the initial -1.
    ASSERT_EQ(winners, 1) << round;
    EXPECT_EQ(read_file(path).value_or(""), std::string(4096, static_cast<char>('a' + winner))) << round;
  }
  EXPECT_EQ(names_in(dir.path()).size(), 50u) << "no temporary file is left";
}

}  // namespace
}  // namespace bn
