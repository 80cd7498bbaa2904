/*
 * Exercises process::run with real programs, mostly short /bin/sh scripts. The tests cover output
 * and exit codes, the working folder, the time and output limits, and failed starts. The last one
 * repeats a good and a failed start in separate processes whose standard descriptors are closed.
 */
#include "platform/process_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

using bn::process::Command;
using bn::process::run;

namespace {

Command sh(const std::string& script) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  // Shorter than Command's default of 2 minutes, so a hanging script ends its test sooner.
  c.time_limit = std::chrono::seconds(30);
  return c;
}

}  // namespace

TEST(ProcessRun, CapturesStandardOutputAndTheExitCode) {
  struct Case {
    const char* script;
    int code;
    const char* out;
  };
  // A death by signal gives -1, the same code as a time-out, which is why the loop also checks
  // timed_out.
  const Case cases[] = {
      {"printf 'a\\nb'", 0, "a\nb"},
      {"echo out; echo err >&2; exit 4", 4, "out\n"},
      {"cat; echo done", 0, "done\n"},  // standard input is empty
      {"kill -9 $$", -1, ""},
  };
  for (const auto& c : cases) {
    auto r = run(sh(c.script));
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(ProcessRun, RunsInTheGivenFolder) {
  Command c = sh("pwd -P");
  c.working_dir = "/";
  EXPECT_EQ(run(c).value().out, "/\n");
}

TEST(ProcessRun, StopsAtTheTimeLimit) {
  Command c = sh("echo started; sleep 1000");
  // The sleep far outlasts 200 ms, so run has to kill it; what was written before that must still
  // be returned.
  c.time_limit = std::chrono::milliseconds(200);
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out, "started\n");
}

TEST(ProcessRun, KeepsAtMostTheOutputLimit) {
  Command c = sh("head -c 100000 /dev/zero");
  c.max_output = 1000;
  auto r = run(c);
  ASSERT_TRUE(r);
  // Exit code 0 shows that head could write all 100000 bytes, so run kept reading after the 1000
  // it stores.
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
}

TEST(ProcessRun, AProgramThatCannotStartIsAnError) {
  Command c;
  c.program = "/nonexistent/program";
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // Here the program exists and the folder does not, so the start fails at the change of folder.
  Command d = sh("true");
  d.working_dir = "/nonexistent-folder";
  EXPECT_FALSE(run(d));
}

// A program started with some of its standard descriptors closed: the pipes and /dev/null of a run
// then take those numbers, and the child must still get its output pipe and report a failed start.
TEST(ProcessRun, WorksWhenThisProgramStartedWithStandardDescriptorsClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // All 7 non-empty subsets of descriptors 0, 1 and 2.
  const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& fds : closed) {
    std::string what = "closed:";
    for (int fd : fds) what += " " + std::to_string(fd);
    SCOPED_TRACE(what);
    // Closing descriptors would upset the test runner, so each case runs in a death-test child.
    // Its exit status has bit 1 for a failed echo and bit 2 for an unreported failed start: 3
    // means both, 0 neither.
    EXPECT_EXIT(
        {
          for (int fd : fds) ::close(fd);
          Command echo;
          echo.program = "/bin/echo";
          echo.args = {"hello"};
          echo.time_limit = std::chrono::seconds(30);
          auto r = run(echo);
          const bool echoed = r && r->exit_code == 0 && r->out == "hello\n";
          Command missing;
          missing.program = "/nonexistent/program";
          auto m = run(missing);
          const bool reported = !m && m.error() == "No such file or directory";
          ::_exit((echoed ? 0 : 1) | (reported ? 0 : 2));
        },
        ::testing::ExitedWithCode(0), "");
  }
}
