/*
 * Sends one blocking HTTP POST through libcurl and offers the URL and text helpers that go with
 * it. http_post sets up a fresh handle, and libcurl then calls the header and body callbacks,
 * which gather the reply in a Transfer on the caller's stack. What the callbacks recorded decides
 * afterwards which error stage is reported. decode_body is a separate step the caller takes on the
 * raw bytes, with the content type from the same reply. The one state shared between calls is
 * libcurl's global set-up, done once on first use.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "base/unicode.h"

namespace bn::platform {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7F would be as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Line ends are cut at the back only, since libcurl hands over header lines with their CRLF. The
// result points into `text` and lives no longer than it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void init_curl_once() {
  // Threads that arrive together wait here until the first has finished the set-up, so no handle
  // is created before it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t max_body = 0;
  bool headers_done = false;  // the final (non-1xx) status line and its headers have arrived
  bool too_large = false;
  std::string content_type;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // body.size() never exceeds max_body, so the subtraction cannot wrap, as a sum with n might.
  // With a bound of 10 and 8 bytes held, a piece of 3 is refused whole, while a piece of 2 still
  // fits.
  if (n > transfer->max_body - transfer->body.size()) {
    transfer->too_large = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading here, not at the end of the body
  }
  if (transfer->body.empty()) {
    curl_off_t announced = -1;  // within the bound: a longer announcement was refused already
    if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= transfer->max_body)
      transfer->body.reserve(static_cast<size_t>(announced));
  }
  transfer->body.append(data, n);
  return n;
}

// libcurl calls this once for each header line, status lines and the closing blank line included.
// Returning less than the full length would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->content_type.clear();  // a new response (after 100 Continue, say) starts afresh
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim response such as 100 also ends in a blank line. It must not count, or a failure
    // while waiting for the real status would be reported as a Body error.
    if (status >= 200) transfer->headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (lower_ascii(trim_blanks(line.substr(0, colon))) == "content-type")
      transfer->content_type = trim_blanks(line.substr(colon + 1));
  }
  return size * count;
}

// The charset parameter of a content-type value, lower-cased and unquoted; "" when there is none.
std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    // Each round cuts off what lies before the parameter, so `next` is measured in the shortened
    // view and fits the next cut. For "text/plain; format=x; charset=UTF-8" the first round sees
    // format=x, the second returns "utf-8". Without a further ";" `next` is npos and the loop
    // ends.
    content_type.remove_prefix(pos + 1);
    const size_t next = content_type.find(';');
    std::string_view param = trim_blanks(content_type.substr(0, next));
    if (const auto eq = param.find('='); eq != std::string_view::npos &&
                                         lower_ascii(trim_blanks(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_blanks(param.substr(eq + 1));
      // The size test matters for a value that is one lone quote: it is both front and back, and
      // size() - 2 would wrap.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower_ascii(value);
    }
    pos = next;
  }
  return {};
}

// Labels browsers treat as windows-1252 or as little-endian UTF-16.
std::string converter_name(const std::string& label) {
  // The comparison is exact, so the label has to be lower-case already, as charset_of returns it.
  // Other labels pass through unchanged for ICU to look up.
  static const char* const latin1[] = {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii",
                                       "iso_8859-1", "cp819", "ibm819", "x-cp1252"};
  for (const char* alias : latin1)
    if (label == alias) return "windows-1252";
  if (label == "utf-16" || label == "unicode" || label == "ucs-2") return "UTF-16LE";
  return label;
}

// Goes through UTF-16; what cannot be mapped, such as a lone surrogate, comes out as U+FFFD. The
// converter must be one ICU can open, otherwise the text is lost, so check names with
// converter_known first.
std::string convert(std::string_view bytes, const std::string& converter) {
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.c_str());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool converter_known(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || !converter) return false;
  ucnv_close(converter);
  return true;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  init_curl_once();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  // Without flags libcurl guesses no scheme, so a bare path like "/x" fails here.
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  UrlParts parts;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    parts.scheme = lower_ascii(part);
    curl_free(part);
  }
  if (auto rc = curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  // The string behind `part` belongs to libcurl's allocator: copy it first, then release it with
  // curl_free.
  parts.host = lower_ascii(part);
  curl_free(part);
  // Brackets are URL syntax and not part of the address; inet_pton in is_loopback_host would
  // reject them.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  if (parts.host.empty()) return std::unexpected(std::string("URL has no host"));
  return parts;
}

bool is_loopback_host(std::string_view host) {
  const std::string name = lower_ascii(host);
  if (name == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string decode_body(std::string_view content_type, std::string_view body) {
  // The byte-order mark is tested before the label and cut off, so it overrides a wrong charset
  // and does not show up in the text.
  if (body.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return convert(body.substr(2), "UTF-16LE");
  if (body.starts_with("\xFE\xFF")) return convert(body.substr(2), "UTF-16BE");
  const std::string label = charset_of(content_type);
  if (label.empty() || label == "utf-8" || label == "utf8") return sanitize_utf8(body);
  const std::string name = converter_name(label);
  if (!converter_known(name)) return sanitize_utf8(body);
  return convert(body, name);
}

std::expected<HttpReply, HttpError> http_post(const HttpRequest& request, const HttpLimits& limits) {
  init_curl_once();
  Transfer transfer;
  transfer.max_body = limits.max_body_bytes;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpError{HttpError::Stage::Send, "could not create the HTTP client"});
  transfer.handle = handle.get();

  // "localhost" is this computer by definition: pin it to the loopback addresses so that no
  // resolver (hosts file, DNS) gets a say in where the request goes.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(nullptr, curl_slist_free_all);
  if (auto parts = parse_url(request.url); parts && parts->host == "localhost") {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* port = nullptr;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      pinned.reset(curl_slist_append(nullptr, (std::string("localhost:") + port + ":127.0.0.1,[::1]").c_str()));
      curl_free(port);
    }
    // Without the pin the name would go to the resolver, so the call fails instead.
    if (!pinned) return std::unexpected(HttpError{HttpError::Stage::Send, "could not pin localhost to this computer"});
  }

  curl_slist* raw_headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go; the list itself is not
  // copied and has to live until the transfer is over.
  for (const auto& [name, value] : request.headers) raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  raw_headers = curl_slist_append(raw_headers, "Expect:");  // no 100-continue round trip for large bodies
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, curl_slist_free_all);

  char error[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx status comes back as an ordinary reply, and the body and headers are not sent on to
  // another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Calls run on worker threads, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so request.body must stay unchanged during the call. The
  // explicit size lets the body contain NUL bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  // Less than 1 byte per second over stall_seconds counts as a stall.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_seconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // An empty string, unlike an unset option, also switches off the proxies from the environment.
  if (!request.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (pinned) curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());
  // A body announced as too long is refused before any of it is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));

  const CURLcode rc = curl_easy_perform(h);
  // Tested before the general failure: a stop in on_body reaches us as a plain write error, and
  // only the flag tells that the size was the reason. An announced length over the limit gives
  // CURLE_FILESIZE_EXCEEDED instead.
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(HttpError{HttpError::Stage::TooLarge, "the reply is larger than the limit"});
  if (rc != CURLE_OK) {
    // The error buffer has the more detailed text but may be empty; the generic text for the code
    // then stands in.
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return std::unexpected(
        HttpError{transfer.headers_done ? HttpError::Stage::Body : HttpError::Stage::Send, std::move(text)});
  }
  // Any HTTP status gets here, 500 as well as 200; judging it is left to the caller.
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.content_type = std::move(transfer.content_type);
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace bn::platform
