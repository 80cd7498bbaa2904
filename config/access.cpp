/*
 * Decides which shell operations the page may run and which addresses the URL opener may be given.
 * Both answers come from constant data and the arguments alone, so nothing is shared or changed
 * between calls and their order does not matter. access_allows looks at the caller first and then
 * searches kGranted, and whatever is not listed there is refused. It never sees an operation's
 * arguments: a yes for "plugin:opener|open_url" says nothing about the address, which is a
 * separate question for opener_allows.
 */
#include "config/access.h"

#include <algorithm>
#include <array>

namespace bn::config {
namespace {

// The default sets of the shell's core services, the URL opener and the updater, resolved.
constexpr std::array<std::string_view, 98> kGranted = {
    // application (8)
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // events (4)
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // images (5)
    "plugin:image|from_rgba", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menus (22)
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|text",
    "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    // paths (8)
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources (1)
    "plugin:resources|close",
    // tray (12)
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // web views (4)
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // windows (28)
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top",
    "plugin:window|title", "plugin:window|theme", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
    // URL opener (2)
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // updater (4)
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
    "plugin:updater|download_and_install",
};

}  // namespace

// The span and the strings in it point at static storage, so callers may keep them for as long as
// the program runs.
std::span<const std::string_view> granted_operations() { return kGranted; }

bool access_allows(std::string_view window_label, bool local_content, std::string_view operation) {
  // Both conditions must hold before the table counts. The label is compared exactly, so "Main" is
  // refused like any other window.
  if (window_label != "main" || !local_content) return false;
  // The table is grouped by service, not sorted, so a binary search would miss entries. The whole
  // name must match: "plugin:window|title" is granted, "plugin:window|set_title" is not. Keep the
  // array's written length equal to its entries: removing one without lowering 98 leaves an empty
  // string at the end, and an empty operation would then be granted.
  return std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end();
}

bool opener_allows(std::string_view url) {
  // Each prefix carries its separator, which keeps similar schemes apart: "telnet:x" does not
  // start with "tel:", and "https:/x" lacks the second slash.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return true;
  // Empty or very short addresses end up here too, since starts_with is false when the text is
  // shorter than the prefix.
  return false;
}

}  // namespace bn::config
