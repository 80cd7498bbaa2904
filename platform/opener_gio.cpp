/*
 * Hands a URL to the desktop's default handler through GIO, after config::opener_allows has
 * accepted it; refusals and launch failures return as error text.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include "config/access.h"

namespace bn::shell {

Status open_url(const std::string& url) {
  if (!config::opener_allows(url)) return fail("not allowed to open " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message is copied before g_error_free releases it.
    std::string text = error ? error->message : "no handler for " + url;
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace bn::shell
