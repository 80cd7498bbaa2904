#pragma once
// One HTTP POST per call over libcurl: system CA store, proxies from the environment, no redirects,
// no connection reuse between calls, a bounded reply. Blocking; call it from a worker thread.
// Nothing here logs.
#include <cstdint>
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
  // The largest reply body kept; a longer one (announced or not) ends the call as soon as it shows.
  std::uint64_t max_body_bytes = 64ull << 20;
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
  // Send: no status arrived; Body: the body could not be read; TooLarge: the body is (or was
  // announced as) longer than HttpLimits::max_body_bytes.
  enum class Stage { Send, Body, TooLarge } stage;
  std::string text;  // libcurl's description
};

std::expected<HttpReply, HttpError> http_post(const HttpRequest& request, const HttpLimits& limits = {});

// Scheme and host of an absolute URL, lower-cased, the host without IPv6 brackets; an error text
// when `url` is not an absolute URL with a host.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// The one rule for "this computer" wherever plain http is allowed: the exact name "localhost" (any
// case; no trailing dot, no subdomain) or a literal address in 127.0.0.0/8 or ::1. `host` is as
// parse_url gives it (IPv6 without brackets). http_post never asks DNS for "localhost": it connects
// to 127.0.0.1 or ::1 directly.
bool is_loopback_host(std::string_view host);

// A reply body as UTF-8 text: a byte-order mark wins, then the charset parameter of `content_type`,
// else UTF-8; a charset nobody knows counts as UTF-8; invalid sequences become U+FFFD.
std::string decode_body(std::string_view content_type, std::string_view body);

}  // namespace bn::platform
