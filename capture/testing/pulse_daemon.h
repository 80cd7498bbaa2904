/*
 * Starts a sound server for a test and tears it down again. The constructor points the process
 * environment at a fresh folder, spawns the daemon and polls it with pactl until it answers, then
 * sets the defaults. Failure to start is not thrown but left in the ready flag, so a test has to
 * check that before using the server. The destructor ends the daemon before deleting the folder
 * that holds its socket and log.
 */
#pragma once
// A private PulseAudio daemon for one test: its own folder, socket and modules, reached through
// PULSE_SERVER, stopped and removed when the object goes. Runs as root too (--system=false).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_run.h"

extern char** environ;

namespace bn::capture::testing {

class PulseDaemon {
 public:
  // `modules`: "-L" arguments after the native protocol; then the defaults are set when non-empty.
  PulseDaemon(std::vector<std::string> modules, std::string default_sink, std::string default_source) {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/bn-pulse-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "xdg");
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "xdg").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);

    std::vector<std::string> args = {"pulseaudio",
                                     "--system=false",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--use-pid-file=false",
                                     "--disable-shm=true",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string()};
    for (auto& m : modules) {
      args.push_back("-L");
      args.push_back(m);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must not change or go away before
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so stdout is already the log file when stderr is made to
    // follow it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The daemon gets its environment from `environ`, so the variables above must be set first.
    const int err = ::posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
      // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling some
      // other process.
      pid_ = -1;
      return;
    }
    // Up to 200 tries with 50 ms pauses: 10 seconds of waiting, plus the time the pactl calls
    // take.
    for (int i = 0; i < 200 && !ready_; ++i) {
      ready_ = pactl({"info"});
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready_ && !default_sink.empty()) ready_ = pactl({"set-default-sink", default_sink});
    if (ready_ && !default_source.empty()) ready_ = pactl({"set-default-source", default_source});
  }

  ~PulseDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool ended = false;
      // waitpid returns 0 while the daemon still runs. After 300 waits of 10 ms, about 3 seconds,
      // it is killed outright and reaped.
      for (int i = 0; i < 300 && !ended; ++i) {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    ::unsetenv("PULSE_SERVER");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs a helper program (pactl, paplay, ...) to its end; true on exit code 0.
  static bool tool(const std::string& program, std::vector<std::string> args,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    process::Command c;
    c.program = "/usr/bin/" + program;
    c.args = std::move(args);
    c.time_limit = limit;
    auto r = process::run(c);
    return r && r->exit_code == 0;
  }
  static bool pactl(std::vector<std::string> args) { return tool("pactl", std::move(args), std::chrono::seconds(5)); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace bn::capture::testing
