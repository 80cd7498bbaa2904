#pragma once
// Test helpers for the service folder: a throw-away HOME and a scripted loopback HTTP server that
// records the exact bytes of every request. Header only; included by tests, never by the core.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/files.h"

namespace bn::testing {

// A fresh HOME (and key folder) per test, with no keyring, no proxy and no base override.
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimnote-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "BRIMNOTE_API_BASE", "http_proxy",
                             "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "qv-brimnote"; }
  std::filesystem::path auth() const { return data() / "auth.json"; }
  void write_auth(const std::string& text) const {
    std::filesystem::create_directories(data());
    (void)write_file_atomic(auth(), text, 0600);
  }
  std::string read_auth() const {
    auto text = read_file(auth());
    return text ? *text : std::string("<missing>");
  }

 private:
  std::filesystem::path root_;
};

// Answers each connection with the next scripted reply (raw bytes, sent as given, then the
// connection closes) and keeps the raw bytes of each request.
class ScriptedServer {
 public:
  ScriptedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues the raw reply to the next request.
  void reply(std::string raw) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(raw));
  }
  // A complete reply with a content-length.
  void reply(int status, std::string body, std::string content_type = "application/json") {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    if (!content_type.empty()) raw += "Content-Type: " + content_type + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    reply(std::move(raw));
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The request's bytes with the Host header's port replaced by PORT, so tests can compare them.
  std::string last_request() const {
    auto all = requests();
    if (all.empty()) return {};
    std::string text = all.back();
    const std::string port = ":" + std::to_string(port_) + "\r\n";
    if (auto pos = text.find(port); pos != std::string::npos) text.replace(pos, port.size(), ":PORT\r\n");
    return text;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request = read_request(client);
      std::string raw;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!replies_.empty()) {
          raw = replies_.front();
          replies_.erase(replies_.begin());
        }
      }
      size_t done = 0;
      while (done < raw.size()) {
        const ssize_t n = ::send(client, raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      char sink[256];
      while (::recv(client, sink, sizeof sink, 0) > 0) {
      }
      ::close(client);
    }
  }

  static std::string read_request(int client) {
    std::string data;
    char buf[65536];
    size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (need == std::string::npos) {
        const auto end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t length = 0;
        std::string lower = data.substr(0, end);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto pos = lower.find("\r\ncontent-length:"); pos != std::string::npos)
          length = std::stoul(lower.substr(pos + 17));
        need = end + 4 + length;
      }
    }
    return data;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace bn::testing
