// The lock a writer holds on its temporary, the sweep that leaves held ones alone, and descriptor
// copies that no child inherits.
#include "base/temp_files.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/testing/temp_folder.h"

namespace bn {
namespace {

using files_testing::TempFolder;

// True while some flock() waits for the file open as `fd` (a "->" line of /proc/locks).
bool someone_waits_for(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// Old enough that a sweep takes it for a leftover once nobody holds it.
void make_old(const std::filesystem::path& path) {
  const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

// A writer that takes its temporary's lock while a sweep (another copy's start-up) is looking at
// the file waits for the sweep, and then holds the lock: a later sweep leaves the file alone.
TEST(TempLock, TheWriterHoldsItsLockEvenWhenASweepHadItAtThatMoment) {
  struct Case {
    const char* what;
    bool sweep_holds_it;
  };
  for (const Case c : {Case{"nobody else holds it", false}, Case{"a sweep holds it for a moment", true}}) {
    SCOPED_TRACE(c.what);
    TempFolder dir("temp-lock");
    const auto path = dir.path() / ".x.json.tmp-abcdefghijkl";
    const int writer = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    int sweep = -1;
    if (c.sweep_holds_it) {
      sweep = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_TRUE(try_temp_lock(sweep));
    }
    bool held = false;
    std::thread take([&] { held = hold_temp_lock(writer); });
    if (c.sweep_holds_it) {
      for (int i = 0; i < 30'000 && !someone_waits_for(writer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(someone_waits_for(writer)) << "the writer did not wait for the sweep";
      ::close(sweep);  // the sweep is done with it
    }
    take.join();
    ASSERT_TRUE(held);

    // The file is written and has aged: a sweep now must still leave it, since its writer holds it.
    ASSERT_EQ(::write(writer, "half of a note", 14), 14);
    make_old(path);
    const auto match = [](std::string_view) { return true; };
    EXPECT_EQ(sweep_stale_temps(dir.path(), match), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
    ::close(writer);
    // Once its writer is gone, it is a leftover.
    EXPECT_EQ(sweep_stale_temps(dir.path(), match), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The exit code of `script` run by /bin/sh in a child started here with fork and exec.
int child_exit_code(const std::string& script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DupCloexec, CopiesAreClosedInChildren) {
  TempFolder dir("dup-cloexec");
  const auto file = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(file, "x"));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // inheritable, as a descriptor of unknown origin may be
  struct Case {
    const char* what;
    int fd;
  };
  const Case cases[] = {
      {"a folder", ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)},
      {"a file", ::open(file.c_str(), O_RDONLY | O_CLOEXEC)},
      {"an inheritable pipe", pipe_fds[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.fd, 0);
    const int before = ::fcntl(c.fd, F_GETFD);
    const int copy = dup_cloexec(c.fd);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(c.fd, F_GETFD), before) << "the original keeps its flags";
    EXPECT_EQ(child_exit_code("test -e /proc/self/fd/" + std::to_string(copy)), 1) << "a child inherited the copy";
    ::close(copy);
    ::close(c.fd);
  }
  ::close(pipe_fds[1]);
  errno = 0;
  EXPECT_EQ(dup_cloexec(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace bn
