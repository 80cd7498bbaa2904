#pragma once
// Accelerator texts of the global hotkey ("CmdOrCtrl+Alt+L", "Ctrl+Shift+F5", "Ctrl+Shift+!"):
// modifier names and one key joined by "+". The key is a key name (as the web UI's key events
// name keys: "Enter", "ArrowUp", "F5", "MediaPlayPause") or a single character, punctuation and
// non-ASCII letters included. Parsing is the hotkey service's business; the rest of the program
// passes the text through unchanged.
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn {

struct Accelerator {
  bool ctrl = false, alt = false, shift = false, super = false;
  // An X keysym name: "l", "F5", "space", "Return", "exclam", "U00E9" (a character by code point).
  std::string keysym;
  // For a single-character key: the character, lower-cased when it is a letter (the UI upper-cases
  // the letter it shows, whatever was typed); 0 for named keys.
  char32_t character = 0;
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace bn
