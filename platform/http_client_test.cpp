// The HTTP client: body decoding, URL checks and the limits that keep a hung server from holding
// a call forever.
#include "platform/http_client.h"

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bn::platform {
namespace {

TEST(HttpClient, DecodesBodies) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"no charset", "application/json", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"no content type", "", "a", "a"},
      {"latin-1 label", "text/plain; charset=latin1", "caf\xE9", "caf\xC3\xA9"},
      {"windows-1252 quote", "text/plain;charset=windows-1252", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"upper-case, quoted, later parameter", "text/plain; format=x; CHARSET=\"ISO-8859-1\"", "\xE9", "\xC3\xA9"},
      {"utf-16 without bom is little-endian", "application/json; charset=utf-16", std::string("a\0", 2), "a"},
      {"unknown label reads as utf-8", "application/json; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
      {"invalid utf-8", "application/json", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"utf-8 bom removed", "application/json; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {"utf-16le bom", "", std::string("\xFF\xFE" "a\0\xE9\0", 6), "a\xC3\xA9"},
      {"utf-16be bom", "", std::string("\xFE\xFF\0a\0\xE9", 6), "a\xC3\xA9"},
      {"lone surrogate", "", std::string("\xFF\xFE\x00\xD8", 4), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.content_type, c.body), c.text) << c.name;
}

TEST(HttpClient, UrlsAndLoopbackHosts) {
  struct Case {
    const char* url;
    std::string parsed;  // "scheme host loopback" or "error"
  };
  const Case cases[] = {
      {"https://API.Example.com/base", "https api.example.com remote"},
      {"http://127.0.0.1:8080/x", "http 127.0.0.1 loopback"},
      {"http://127.9.8.7", "http 127.9.8.7 loopback"},
      {"http://[::1]:99/", "http ::1 loopback"},
      {"http://LOCALHOST:1", "http localhost loopback"},
      {"http://[::ffff:127.0.0.1]/", "http ::ffff:127.0.0.1 loopback"},
      {"http://128.0.0.1", "http 128.0.0.1 remote"},
      {"http://localhost.example.com", "http localhost.example.com remote"},
      {"http://10.0.0.1", "http 10.0.0.1 remote"},
      {"/api/v1/brimnote/auth/send-code", "error"},
      {"", "error"},
      {"https://", "error"},
  };
  for (const auto& c : cases) {
    auto parts = parse_url(c.url);
    const std::string got =
        parts ? parts->scheme + " " + parts->host + (is_loopback_host(parts->host) ? " loopback" : " remote") : "error";
    EXPECT_EQ(got, c.parsed) << c.url;
  }
}

// Accepts one connection, reads the request, sends `reply` and then holds the connection open.
class StallingServer {
 public:
  explicit StallingServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      char buf[4096];
      (void)::recv(client_, buf, sizeof buf, 0);
      (void)::send(client_, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    });
  }
  ~StallingServer() {
    thread_.join();
    ::close(client_);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  std::string reply_;
  int fd_ = -1, client_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, StallBeforeTheStatusIsARequestFailure) {
  StallingServer server("");
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 1, 30});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Send);
  EXPECT_TRUE(reply.error().text.starts_with("Operation too slow")) << reply.error().text;
}

TEST(HttpClient, StallInsideTheBodyIsABodyFailure) {
  StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 1, 30});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Body);
  EXPECT_TRUE(reply.error().text.starts_with("Operation too slow")) << reply.error().text;
}

TEST(HttpClient, TotalLimitEndsATrickle) {
  // Headers arrive, then nothing: the total limit ends the call even with a generous stall limit.
  StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 60, 1});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Body);
  EXPECT_TRUE(reply.error().text.starts_with("Operation timed out")) << reply.error().text;
}

}  // namespace
}  // namespace bn::platform
