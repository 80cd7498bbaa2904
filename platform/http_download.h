#pragma once
// One blocking HTTPS GET whose body is handed to the caller piece by piece (libcurl). Certificates
// are checked; there is a connect time-out and a stall time-out but no total time-out, so large
// downloads on slow links finish. Proxies come from the environment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace bn {

struct HttpGetOptions {
  std::string ca_file;          // trust only the CAs in this file; empty: the system's store
  long connect_timeout_s = 30;
  long stall_timeout_s = 30;    // give up when no byte arrived for this long
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the server announced one
};

// Called once, with the final response's status, before any of its body: "" goes on, an error
// text ends the request and becomes http_get's result.
using HttpHeadFn = std::function<std::string(const HttpHead& head)>;
// Called with each piece of the body, in order: "" goes on, an error text ends the request.
using HttpBodyFn = std::function<std::string(const char* data, std::size_t n)>;

// GETs an https:// address (redirects followed, HTTPS only). Success once the whole body has been
// handed over; otherwise the callbacks' text or the HTTP client's error text.
Status http_get(const std::string& url, const HttpGetOptions& options, const HttpHeadFn& on_head,
                const HttpBodyFn& on_body);

}  // namespace bn
