#include "notebook/settings.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "notebook/data_dir.h"

namespace bn {
namespace {

std::vector<std::string> split_plus(const std::string& text) {
  // "Ctrl++" names the plus key: a trailing empty part after a '+' separator is the key '+'.
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  parts.push_back(cur);
  return parts;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s;
}

bool is_character_key(const std::string& key) {
  // A single visible character (letter, digit, punctuation) or a key that types one.
  static const std::vector<std::string_view> named = {
      "space", "minus", "equal", "comma", "period", "slash", "backslash", "semicolon", "quote",
      "backquote", "bracketleft", "bracketright", "plus", "digit0", "digit1", "digit2", "digit3",
      "digit4", "digit5", "digit6", "digit7", "digit8", "digit9"};
  const auto k = lower_ascii(key);
  if (k.size() == 4 && k.rfind("key", 0) == 0) return true;  // KeyA..KeyZ
  for (auto n : named)
    if (k == n) return true;
  // One Unicode character (1 to 4 UTF-8 bytes) is a character key.
  return !key.empty() && utf8_length(key) == 1;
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

Reply get_hotkey() { return json::quote(saved_hotkey()); }

Status check_accelerator_safe(const std::string& accelerator) {
  const auto parts = split_plus(accelerator);
  if (parts.size() < 1) return {};
  const auto& key = parts.back();
  if (!is_character_key(key)) return {};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = lower_ascii(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "alt" ||
        m == "option" || m == "super" || m == "cmd" || m == "command" || m == "meta")
      return {};
  }
  return fail("a character key needs Ctrl, Alt or Super with it");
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
  auto reg = app.register_hotkey(hotkey);
  if (!reg) std::fprintf(stderr, "[hotkey] failed to register %s: %s\n", hotkey.c_str(), reg.error().c_str());
}

}  // namespace bn
