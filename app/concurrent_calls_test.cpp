// Service calls run any number at once: calls the service holds back take no capacity from another
// call. Through the real dispatcher against a loopback server that answers on a thread per
// connection and holds every request for one path until the test lets it go.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/testing/dispatch_harness.h"
#include "service/auth_store.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::DispatchHarness;
using bn::testing::TempHome;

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
    const bool held = request.find(" /api/v1/brimnote" + held_path_ + " ") != std::string::npos;
    if (held) {
      std::unique_lock lock(mutex_);
      ++held_;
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
  bool released_ = false;
  std::thread acceptor_;
  std::vector<std::thread> clients_;
};

TEST(ConcurrentCalls, TwentyHeldCallsDoNotDelayAnother) {
  TempHome home;
  HoldingServer server("/time/projects");
  ::setenv("BRIMNOTE_API_BASE", server.base().c_str(), 1);
  AuthState state;
  state.accounts.push_back(Account{"ann@x", "tok", "org", {}});
  save_auth(state);

  DispatchHarness dispatch;
  constexpr int kHeld = 20;
  std::mutex mutex;
  std::condition_variable answered_cv;
  std::vector<Reply> held_answers;
  for (int i = 0; i < kHeld; ++i)
    dispatch.start("time_projects", "{}", [&](Reply reply) {
      std::lock_guard lock(mutex);
      held_answers.push_back(std::move(reply));
      answered_cv.notify_all();
    });
  // Every held call reached the service at the same time: none waits for a free thread.
  ASSERT_TRUE(server.wait_held(kHeld)) << "not all held calls were under way at once";

  // Another call answers while all twenty are still held; they are let go only after it.
  EXPECT_EQ(dispatch.call("timer_current"), Reply(R"({"running":false})"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(held_answers.empty());
  }
  server.release();
  std::unique_lock lock(mutex);
  answered_cv.wait(lock, [&] { return held_answers.size() == kHeld; });
  for (const auto& reply : held_answers) EXPECT_EQ(reply, Reply(R"(["held"])"));
}

}  // namespace
}  // namespace bn::service
