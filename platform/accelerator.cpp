#include "platform/accelerator.h"

#include <array>
#include <utility>
#include <vector>

namespace bn {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Key names (lower-cased) and punctuation characters to X keysym names.
const std::vector<std::pair<std::string_view, std::string_view>>& key_names() {
  static const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {"space", "space"}, {" ", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"}, {"escape", "Escape"},
      {"esc", "Escape"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Prior"}, {"pagedown", "Next"},
      {"insert", "Insert"}, {"up", "Up"}, {"arrowup", "Up"}, {"down", "Down"}, {"arrowdown", "Down"},
      {"left", "Left"}, {"arrowleft", "Left"}, {"right", "Right"}, {"arrowright", "Right"},
      {"plus", "plus"}, {"+", "plus"}, {"minus", "minus"}, {"-", "minus"}, {"equal", "equal"}, {"=", "equal"},
      {"comma", "comma"}, {",", "comma"}, {"period", "period"}, {".", "period"}, {"slash", "slash"},
      {"/", "slash"}, {"backslash", "backslash"}, {"\\", "backslash"}, {"semicolon", "semicolon"},
      {";", "semicolon"}, {"quote", "apostrophe"}, {"'", "apostrophe"}, {"backquote", "grave"}, {"`", "grave"},
      {"bracketleft", "bracketleft"}, {"[", "bracketleft"}, {"bracketright", "bracketright"},
      {"]", "bracketright"}, {"printscreen", "Print"}, {"pause", "Pause"}, {"capslock", "Caps_Lock"},
      {"numlock", "Num_Lock"}, {"scrolllock", "Scroll_Lock"}, {"audiovolumeup", "XF86AudioRaiseVolume"},
      {"audiovolumedown", "XF86AudioLowerVolume"}, {"audiovolumemute", "XF86AudioMute"},
      {"mediaplaypause", "XF86AudioPlay"}, {"mediastop", "XF86AudioStop"},
      {"mediatracknext", "XF86AudioNext"}, {"mediatrackprevious", "XF86AudioPrev"},
  };
  return names;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Split on "+"; a "+" right after a separator is the plus key itself ("Ctrl++").
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);

  Accelerator acc;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "commandorctrl" ||
        m == "cmdorcontrol")
      acc.ctrl = true;
    else if (m == "alt" || m == "option")
      acc.alt = true;
    else if (m == "shift")
      acc.shift = true;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      acc.super = true;
    else
      return fail("unknown modifier \"" + parts[i] + "\" in \"" + std::string(text) + "\"");
  }

  const std::string& key = parts.back();
  const auto k = lower(key);
  if (key.empty()) return fail("no key in \"" + std::string(text) + "\"");
  if (key.size() == 1 && ((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= '0' && k[0] <= '9'))) {
    acc.keysym = k;
    return acc;
  }
  if (k.size() == 4 && k.starts_with("key") && k[3] >= 'a' && k[3] <= 'z') {
    acc.keysym = k.substr(3);
    return acc;
  }
  if (k.size() == 6 && k.starts_with("digit") && k[5] >= '0' && k[5] <= '9') {
    acc.keysym = k.substr(5);
    return acc;
  }
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    bool digits = true;
    for (size_t i = 1; i < k.size(); ++i) {
      if (k[i] < '0' || k[i] > '9') digits = false;
      n = n * 10 + (k[i] - '0');
    }
    if (digits && n >= 1 && n <= 24) {
      acc.keysym = "F" + std::to_string(n);
      return acc;
    }
  }
  for (const auto& [name, sym] : key_names()) {
    if (k == name) {
      acc.keysym = std::string(sym);
      return acc;
    }
  }
  return fail("unknown key \"" + key + "\" in \"" + std::string(text) + "\"");
}

}  // namespace bn
