#pragma once
// Runs brimnote-standin as a child process for tests and benchmarks: reads its listening address,
// the sign-in codes it prints and the calls it holds (--hold), and lets held calls go. Header only.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bn::testing {

class StandinProcess {
 public:
  explicit StandinProcess(const std::string& exe, const std::vector<std::string>& extra = {}) {
    int fds[2], in[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<std::string> args{exe, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(in[0]);
    in_ = in[1];
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + exe);
    }
    out_ = ::fdopen(fds[0], "r");
    reader_ = std::thread([this] { read_lines(); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !base_.empty() || ended_; }) || base_.empty())
      throw std::runtime_error("stand-in did not report its address");
  }
  ~StandinProcess() {
    if (in_ >= 0) ::close(in_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
    std::fclose(out_);
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  std::string base() const { return base_; }

  // The last code printed for `email`, waiting up to 5 s for it; "" when none came.
  std::string code_for(const std::string& email) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return codes_.count(email) > 0; });
    auto it = codes_.find(email);
    return it == codes_.end() ? std::string() : it->second;
  }

  // Waits until `count` calls to `path` (given with --hold) have arrived and are held; false when
  // they do not come.
  bool wait_held(const std::string& path, int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_[path] >= count; });
  }

  // Lets every call to `path` held so far be answered.
  void release(const std::string& path) {
    const std::string line = "release " + path + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the stand-in does not read its input");
  }

 private:
  void read_lines() {
    char line[4096];
    while (std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::lock_guard lock(mutex_);
      if (text.starts_with("listening ")) {
        base_ = text.substr(10);
      } else if (text.starts_with("held ")) {
        ++held_[text.substr(5)];
      } else if (text.starts_with("code ")) {
        const auto space = text.rfind(' ');
        codes_[text.substr(5, space - 5)] = text.substr(space + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::FILE* out_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string base_;
  bool ended_ = false;
  std::map<std::string, std::string> codes_;
  std::map<std::string, int> held_;
};

}  // namespace bn::testing
