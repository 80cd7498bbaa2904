#pragma once
// What the page may call of the shell's own services. The program's own commands are not listed:
// the program keeps no access list for them, and every call of them from the window's own content
// reaches the command handler.
#include <span>
#include <string_view>

namespace bn::config {

// The granted operations, e.g. "plugin:opener|open_url". 98 in all.
std::span<const std::string_view> granted_operations();

// True when `operation` may run for the calling window and content. Only window "main" showing
// local content (the app's own origin) is granted anything.
bool access_allows(std::string_view window_label, bool local_content, std::string_view operation);

// The URL opener's scope: the whole address must match one of "mailto:*", "tel:*", "http://*",
// "https://*", case-sensitively.
bool opener_allows(std::string_view url);

}  // namespace bn::config
