#pragma once
// One HTTP POST per call over libcurl: system CA store, proxies from the environment, no redirects,
// no connection reuse between calls. Blocking; call it from a worker thread. Nothing here logs.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bn::platform {

// Every request is bounded, so a hung server cannot keep a call open forever.
struct HttpLimits {
  long connect_seconds = 30;   // TCP and TLS set-up
  long stall_seconds = 180;    // no byte moving in either direction for this long
  long total_seconds = 600;    // the whole exchange
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;
  bool use_proxy = true;  // false: talk to the host directly whatever the environment says
};

struct HttpReply {
  long status = 0;
  std::string content_type;  // the reply's content-type header, "" when absent
  std::string body;          // raw bytes
};

struct HttpError {
  enum class Stage { Send, Body } stage;  // Send: no status arrived; Body: the body could not be read
  std::string text;                       // libcurl's description
};

std::expected<HttpReply, HttpError> http_post(const HttpRequest& request, const HttpLimits& limits = {});

// Scheme and host of an absolute URL, lower-cased, the host without IPv6 brackets; an error text
// when `url` is not an absolute URL with a host.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// True for "localhost" and for literal addresses in 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// A reply body as UTF-8 text: a byte-order mark wins, then the charset parameter of `content_type`,
// else UTF-8; a charset nobody knows counts as UTF-8; invalid sequences become U+FFFD.
std::string decode_body(std::string_view content_type, std::string_view body);

}  // namespace bn::platform
