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
  // Bodies with NUL bytes carry an explicit length, since a plain literal would end at the first
  // one. Literals like "\xFE" "a" are split because the letter would otherwise be read as another
  // hex digit. In the row with a UTF-8 mark and charset=latin1 the mark has to win, or the two
  // bytes of the letter would become two characters. The last row is the single unit 0xD800 in
  // little-endian order.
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
      {"http://localhost", "http localhost loopback"},
      {"http://127.255.255.254/", "http 127.255.255.254 loopback"},
      // Names other than the exact "localhost" go through a resolver, which may answer anything.
      {"http://localhost./", "http localhost. remote"},
      {"http://localhost.localdomain/", "http localhost.localdomain remote"},
      {"http://app.localhost/", "http app.localhost remote"},
      {"http://localhost.example.com", "http localhost.example.com remote"},
      {"http://[::ffff:127.0.0.1]/", "http ::ffff:127.0.0.1 remote"},
      {"http://[::2]/", "http ::2 remote"},
      {"http://[::]/", "http :: remote"},
      {"http://0.0.0.0/", "http 0.0.0.0 remote"},
      {"http://128.0.0.1", "http 128.0.0.1 remote"},
      {"http://126.255.255.255", "http 126.255.255.255 remote"},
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
  // The port is left at 0, so the kernel picks a free one and getsockname tells which; tests
  // running side by side do not collide. Listening starts before the thread does, so a client may
  // connect as soon as the constructor returns.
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
      // Kept in a member and closed only by the destructor: closing it here would show the client
      // an end of stream instead of a stall.
      client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      char buf[4096];
      (void)::recv(client_, buf, sizeof buf, 0);
      (void)::send(client_, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    });
  }
  // The join waits for the accept, so a test has to connect once before the server goes out of
  // scope. Joining first also keeps the descriptors open while the thread uses them.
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
  // An empty reply sends nothing at all, so no status arrives. The limits are 5 s to connect, 1 s
  // of stall and 30 s in total, so the stall limit fires first. The final false keeps proxies from
  // the environment out of the test.
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 1, 30});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Send);
  EXPECT_TRUE(reply.error().text.starts_with("Operation too slow")) << reply.error().text;
}

TEST(HttpClient, StallInsideTheBodyIsABodyFailure) {
  // Announces 100 bytes and sends 5. The headers are complete, which moves the failure from Send
  // to Body.
  StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 1, 30});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Body);
  EXPECT_TRUE(reply.error().text.starts_with("Operation too slow")) << reply.error().text;
}

TEST(HttpClient, TotalLimitEndsATrickle) {
  // Headers arrive, then nothing: the total limit ends the call even with a generous stall limit.
  StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  // The stall limit of 60 s is far off and the total is 1 s, so the text must be the one for the
  // total limit and not "too slow".
  auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, HttpLimits{5, 60, 1});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().stage, HttpError::Stage::Body);
  EXPECT_TRUE(reply.error().text.starts_with("Operation timed out")) << reply.error().text;
}

// Sends a reply head and then `body_bytes` bytes of body (plain or chunked) in 64 KiB pieces, and
// counts how many body bytes the client took before it hung up.
class FloodServer {
 public:
  FloodServer(std::string head, std::uint64_t body_bytes, bool chunked)
      : head_(std::move(head)), body_bytes_(body_bytes), chunked_(chunked) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() returns once the body is out or the client has hung up, but it first waits for a
  // connection, so each server needs one request.
  ~FloodServer() {
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/x";
  }
  std::uint64_t sent() const { return sent_; }

 private:
  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
  // into an error return; without it SIGPIPE would end the test process.
  bool send_all(int client, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void serve() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buf[4096];
    (void)::recv(client, buf, sizeof buf, 0);
    if (send_all(client, head_)) {
      const std::string piece(64 << 10, 'a');
      char size_line[32];
      // A chunk starts with its length in hex: 65536 gives "10000" and a line end.
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
      while (sent_ < body_bytes_) {
        if (!send_all(client, chunked_ ? size_line + piece + "\r\n" : piece)) break;
        // Counts body bytes alone, without the head and the chunk framing, and only after a whole
        // piece went out. The total moves in steps of 64 KiB, so body_bytes has to be a multiple
        // of that to match an announced length.
        sent_ += piece.size();
      }
      // The zero chunk marks a complete body, so it is sent only if no piece failed.
      if (chunked_ && sent_ >= body_bytes_) (void)send_all(client, "0\r\n\r\n");
    }
    ::close(client);
  }
  std::string head_;
  std::uint64_t body_bytes_;
  bool chunked_;
  // Atomic because the test reads it while the server thread may still be adding to it.
  std::atomic<std::uint64_t> sent_{0};
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, RepliesAreBoundedAndReadingStopsAtTheBound) {
  // 1 MiB is 16 pieces and 1 GiB is 16384, both without remainder. A client that read on to the
  // end would take far more than the 17 MiB allowed below.
  constexpr std::uint64_t kCap = 1 << 20;
  constexpr std::uint64_t kHuge = 1ull << 30;
  // Socket buffers on both sides may hold a few MiB that were sent but never read.
  constexpr std::uint64_t kSlack = 16 << 20;
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t body;
    bool chunked;
    bool fits;
  };
  // An announced length is refused by its header; chunked and unannounced bodies are caught while
  // they arrive. The 500 row shows that the size limit applies whatever the status. The last two
  // rows show that the bound is inclusive: exactly 1 MiB must be kept whole.
  const Case cases[] = {
      {"announced too long", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHuge) + "\r\n\r\n", kHuge, false,
       false},
      {"chunked past the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kHuge, true, false},
      {"unannounced past the bound", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kHuge, false, false},
      {"error status, too long", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", kHuge, true, false},
      {"exactly the bound", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n", kCap, false,
       true},
      {"chunked, exactly the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kCap, true, true},
  };
  for (const auto& c : cases) {
    FloodServer server(c.head, c.body, c.chunked);
    HttpLimits limits;
    limits.max_body_bytes = kCap;
    auto reply = http_post(HttpRequest{server.url(), {}, "{}", false}, limits);
    if (c.fits) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().text;
      EXPECT_EQ(reply->body.size(), kCap) << c.name;
      // The server.sent() check is for refused replies only; a reply that fits is read to its end.
      continue;
    }
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().stage, HttpError::Stage::TooLarge) << c.name << ": " << reply.error().text;
    // The server is still sending when the client hangs up.
    EXPECT_LT(server.sent(), kCap + kSlack) << c.name;
  }
}

TEST(HttpClient, LocalhostReachesThisComputerInAnyCase) {
  FloodServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, false);
  // The mixed case matters: the pin depends on parse_url lower-casing the host before it is
  // compared with "localhost".
  auto reply = http_post(HttpRequest{server.url("LocalHost"), {}, "{}", false});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace bn::platform
