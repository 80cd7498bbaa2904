#include "notebook/settings.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "platform/accelerator.h"

namespace bn {
namespace {

// Keys that type a character: grabbed alone system-wide they would break typing everywhere.
bool is_character_key(const Accelerator& acc) {
  static const std::vector<std::string_view> typing = {
      "space", "plus", "minus", "equal", "comma", "period", "slash", "backslash", "semicolon",
      "apostrophe", "grave", "bracketleft", "bracketright"};
  if (acc.character != 0) return true;  // letters, digits, punctuation, any character
  for (auto t : typing)
    if (acc.keysym == t) return true;
  return false;
}

// Keys every program needs on their own (and with Shift, to select): grabbed, they would stop
// working everywhere else.
bool is_editing_key(const Accelerator& acc) {
  static const std::vector<std::string_view> editing = {
      "Escape", "Tab", "Return", "BackSpace", "Delete", "Up", "Down", "Left", "Right", "Home", "End",
      "Prior", "Next"};
  for (auto e : editing)
    if (acc.keysym == e) return true;
  return false;
}

}  // namespace

std::string saved_hotkey() {
  auto text = read_file(settings_path());
  if (!text) return kDefaultHotkey;
  auto node = json::parse(*text);
  if (!node || !node->is_object()) return kDefaultHotkey;
  const json::Node* hotkey = nullptr;
  for (const auto& [name, value] : node->members)
    if (name == "hotkey") hotkey = &value;  // the last duplicate wins, as for any generic object
  if (!hotkey || !hotkey->is_string() || trim_unicode(hotkey->str).empty()) return kDefaultHotkey;
  return hotkey->str;
}

Status check_accelerator_safe(const std::string& accelerator) {
  auto acc = parse_accelerator(accelerator);
  if (!acc) return {};  // the hotkey service reports texts it cannot parse
  if (acc->ctrl || acc->alt || acc->super) return {};
  if (is_character_key(*acc)) return fail("a character key needs Ctrl, Alt or Super with it");
  if (is_editing_key(*acc)) return fail("an editing or navigation key needs Ctrl, Alt or Super with it");
  return {};  // function and media keys may stand alone
}

// A saved accelerator that no hotkey may be (written by hand, or by an older version) is never held,
// so it is reported as no hotkey rather than as one that works.
Reply get_hotkey() {
  const auto hotkey = saved_hotkey();
  return json::quote(check_accelerator_safe(hotkey) ? hotkey : std::string());
}

Reply set_hotkey(AppHandle& app, const std::string& shortcut) {
  app.unregister_all_hotkeys();
  if (auto safe = check_accelerator_safe(shortcut); !safe)
    return fail("couldn't register " + shortcut + ": " + safe.error());
  if (auto reg = app.register_hotkey(shortcut); !reg)
    return fail("couldn't register " + shortcut + ": " + reg.error());
  json::Value settings = json::Value::object();
  settings["hotkey"] = shortcut;
  if (auto wrote = write_file_atomic(settings_path(), json::dump(settings)); !wrote) return fail(wrote.error());
  return "null";
}

void register_saved_hotkey(AppHandle& app) {
  const auto hotkey = saved_hotkey();
  // The same rule as set_hotkey: a saved bare key would be taken from every program.
  Status reg = check_accelerator_safe(hotkey);
  if (reg) reg = app.register_hotkey(hotkey);
  if (!reg) std::fprintf(stderr, "[hotkey] failed to register %s: %s\n", hotkey.c_str(), reg.error().c_str());
}

}  // namespace bn
