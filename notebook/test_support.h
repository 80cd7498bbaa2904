#pragma once
// What the notebook tests share: a temporary data folder and small file utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.h"
#include "notebook/data_dir.h"

namespace bn::notebook::testing {

// Points APPDATA and HOME at a fresh temporary folder for the test's lifetime.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimnote-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("APPDATA", root_.c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path data() const { return root_ / "qv-brimnote"; }
  std::filesystem::path notes() const { return notes_dir(); }
  std::filesystem::path trash() const { return trash_dir(); }

  static void put(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomic(path, text));
  }
  static std::string get(const std::filesystem::path& path) {
    auto text = read_file(path);
    return text ? *text : std::string("<missing: ") + text.error() + ">";
  }
  // Names in a folder, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Sets a file's last-write time in milliseconds since the epoch (the link itself, not its target).
  static void set_mtime_ms(const std::filesystem::path& path, std::int64_t ms) {
    std::int64_t sec = ms / 1000, rem = ms % 1000;
    if (rem < 0) { rem += 1000; --sec; }
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(rem) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::int64_t mtime_ms(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  }

  std::filesystem::path root_;
};

}  // namespace bn::notebook::testing
