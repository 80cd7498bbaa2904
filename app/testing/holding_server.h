#pragma once
// A loopback HTTP server for tests of the dispatcher's lanes: it answers on a thread per
// connection and holds every request for one service path (every path, for "") until the test
// lets them go. Header only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bn::testing {

class HoldingServer {
 public:
  explicit HoldingServer(std::string held_path) : held_path_(std::move(held_path)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        clients_.emplace_back([this, client] { answer(client); });
      }
    });
  }
  ~HoldingServer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : clients_) t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` requests are being held (false when they do not all arrive).
  bool wait_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ >= count; });
  }
  // The service paths of the requests held so far, in the order they arrived.
  std::vector<std::string> held_paths() {
    std::lock_guard lock(mutex_);
    return held_paths_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void answer(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const bool held = held_path_.empty() ? request.find(" /api/v1/brimnote/") != std::string::npos
                                         : request.find(" /api/v1/brimnote" + held_path_ + " ") != std::string::npos;
    if (held) {
      std::unique_lock lock(mutex_);
      ++held_;
      const auto path_at = request.find(" /api/v1/brimnote") + 17;
      held_paths_.push_back(request.substr(path_at, request.find(' ', path_at) - path_at));
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    const std::string body = held ? R"(["held"])" : R"({"running":false})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::string held_path_;
  int fd_ = -1, port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  std::vector<std::string> held_paths_;
  bool released_ = false;
  std::thread acceptor_;
  std::vector<std::thread> clients_;
};

}  // namespace bn::testing
