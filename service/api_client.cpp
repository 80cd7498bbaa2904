#include "service/api_client.h"

#include <cstdlib>

#include "base/http_reason.h"
#include "base/unicode.h"
#include "platform/http_client.h"
#include "platform/token_vault.h"
#include "service/auth_store.h"

namespace bn::service {
namespace {

// A header value cannot carry control characters; refusing them keeps the request well formed.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// A reply that is not JSON can be a whole web page (a captive portal's sign-in page): the error
// keeps its first characters, enough to tell what answered, and the length of the rest.
std::string raw_excerpt(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == kRawExcerptChars)
      return std::string(text.substr(0, i)) + "… (" + std::to_string(text.size()) + " bytes in all)";
  }
  return std::string(text);
}

}  // namespace

std::string resolve_api_base() {
  AuthState state = load_auth();
  if (!state.api_base.empty()) return state.api_base;
  if (const char* env = std::getenv("BRIMNOTE_API_BASE"); env && is_valid_utf8(env)) return env;
  return BRIMNOTE_API_BASE_DEFAULT;
}

std::string status_error_text(long status) {
  const char* reason = http_reason(status);
  return std::to_string(status) + " " + (reason && *reason ? reason : "<unknown status code>");
}

Result<json::Value> api_post(std::string_view path, json::Value body, bool authenticated, std::string* signer) {
  std::string base = resolve_api_base();
  while (!base.empty() && base.back() == '/') base.pop_back();
  platform::HttpRequest request;
  request.url = base + "/api/v1/brimnote" + std::string(path);

  if (authenticated) {
    platform::await_token_keys();  // off the GTK thread: a key the keyring is still finding counts
    AuthState state = load_auth();
    if (const Account* active = active_account(state); active && token_waits_for_keyring(*active)) {
      // Reading it has just asked the keyring to unlock the key: the call waits for the answer.
      platform::await_token_keys();
      state = load_auth();
    }
    const Account* account = active_account(state);
    if (!account || account->token.empty()) return fail("Not signed in.");
    if (body.is_object() && !body.contains("orgId") && !account->org_id.empty()) body["orgId"] = account->org_id;
    if (!header_safe(account->token)) return fail("request failed: the stored token cannot be sent in a header");
    request.headers.emplace_back("authorization", "Bearer " + account->token);
    if (signer) *signer = account->email;
  }
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(body);

  // The token, the sign-in code and the notebook never travel in the clear.
  auto parts = platform::parse_url(request.url);
  if (!parts) return fail("request failed: " + parts.error());
  const bool loopback = platform::is_loopback_host(parts->host);
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback))
    return fail("request failed: the service address must use https (plain http only to this computer)");
  request.use_proxy = !loopback;

  const platform::HttpLimits limits;
  auto reply = platform::http_post(request, limits);
  if (!reply) {
    if (reply.error().stage == platform::HttpError::Stage::TooLarge)
      return fail("request failed: the service's reply is larger than " +
                  std::to_string(limits.max_body_bytes >> 20) + " MiB");
    if (reply.error().stage == platform::HttpError::Stage::Body) return fail(reply.error().text);
    return fail("request failed: " + reply.error().text);
  }
  const std::string text = platform::decode_body(reply->content_type, reply->body);
  auto parsed = json::parse(text);
  if (reply->status >= 200 && reply->status <= 299) {
    if (!parsed) return fail("parse failed: " + parsed.error().text() + "; raw: " + raw_excerpt(text));
    return json::to_value(*parsed);
  }
  if (parsed && parsed->is_object()) {
    const json::Value value = json::to_value(*parsed);
    if (auto it = value.find("error"); it != value.end() && it->is_string()) return fail(it->get<std::string>());
  }
  return fail(status_error_text(reply->status));
}

}  // namespace bn::service
