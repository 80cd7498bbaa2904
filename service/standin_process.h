#pragma once
// Runs brimnote-standin as a child process for tests and benchmarks: reads its listening address
// and the sign-in codes it prints. Header only.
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
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args{exe, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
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

 private:
  void read_lines() {
    char line[4096];
    while (std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::lock_guard lock(mutex_);
      if (text.starts_with("listening ")) {
        base_ = text.substr(10);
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
  std::FILE* out_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string base_;
  bool ended_ = false;
  std::map<std::string, std::string> codes_;
};

}  // namespace bn::testing
