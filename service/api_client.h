#pragma once
// The one call to the service: POST "{base}/api/v1/brimnote{path}" with a JSON body, as the active
// account when authenticated. Blocking; runs on a task thread (it may wait for the keyring's answer
// and for the network). Reads auth.json, never writes it.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace bn::service {

// How much of a reply that is not JSON its "parse failed" error quotes, in characters.
inline constexpr size_t kRawExcerptChars = 300;

// The base as stored (auth.json `api_base`), else BRIMNOTE_API_BASE, else the built-in default.
std::string resolve_api_base();

// The reply's JSON value, or one error text: "Not signed in.", "request failed: …" (also "request
// failed: the service's reply is larger than 64 MiB"), the body-read
// failure, "parse failed: …; raw: …" (the reply's first kRawExcerptChars characters, then "… (N
// bytes in all)" when it is longer), the reply's `error` string, or "404 Not Found".
// The base must be https, or http to this computer (platform::is_loopback_host); anything else
// fails before any traffic. A reply body over 64 MiB fails as soon as it shows.
// `signer`, when given, receives the e-mail of the account that signed an authenticated request.
Result<json::Value> api_post(std::string_view path, json::Value body, bool authenticated,
                             std::string* signer = nullptr);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_error_text(long status);

}  // namespace bn::service
