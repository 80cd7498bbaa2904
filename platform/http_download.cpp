/*
 * Runs one HTTPS GET on a fresh curl handle and streams the reply through on_write, which calls
 * the head callback before the first piece of the body and then the body callback. The two sides
 * share a Transfer, whose stopped text cancels the request once it is not empty. The HTTP status
 * is not judged here: the page of a 404 is delivered like any other body unless the head callback
 * refuses it.
 */
#include "platform/http_download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "config/build_values.h"

namespace bn {
namespace {

// Reaches on_write through CURLOPT_WRITEDATA. The callback pointers stay valid because http_get
// blocks until the transfer has ended.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHeadFn* on_head = nullptr;
  const HttpBodyFn* on_body = nullptr;
  bool head_sent = false;
  std::string stopped;  // the callbacks' error text, when they ended the request
};

// The head is taken when the first byte of the final body arrives (curl hands over no body of a
// redirect it follows), or after the transfer when the body is empty.
std::string send_head(Transfer& t) {
  t.head_sent = true;
  HttpHead head;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  // curl reports -1 when the length is unknown, so content_length stays empty then, while an
  // announced length of 0 is kept as 0.
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  return (*t.on_head)(head);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // An exception must not unwind through curl's C frames, so its text is kept in stopped for
  // http_get to return.
  try {
    if (!t.head_sent) t.stopped = send_head(t);
    if (t.stopped.empty() && n > 0) t.stopped = (*t.on_body)(data, n);
  } catch (const std::exception& e) {
    t.stopped = e.what();
  }
  return t.stopped.empty() ? n : 0;  // a short count makes curl stop with a write error
}

}  // namespace

Status http_get(const std::string& url, const HttpGetOptions& options, const HttpHeadFn& on_head,
                const HttpBodyFn& on_body) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("cannot start the HTTP client");
  Transfer t;
  t.curl = curl.get();
  t.on_head = &on_head;
  t.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // Less than 1 byte per second over stall_timeout_s seconds aborts the transfer; a slow download
  // that keeps moving goes on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  static const std::string agent = std::string("quorvane-brimnote/") + config::build_values().version;
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because a request ended by a callback also leaves a plain write error in
  // rc, which would hide the callback's text.
  if (!t.stopped.empty()) return fail(t.stopped);
  if (rc != CURLE_OK) return fail(error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
  if (!t.head_sent) {
    if (std::string stop = send_head(t); !stop.empty()) return fail(stop);
  }
  return {};
}

}  // namespace bn
