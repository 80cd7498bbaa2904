#pragma once
// Accelerator texts of the global hotkey ("CmdOrCtrl+Alt+L", "Ctrl+Shift+F5"): modifier names and
// one key joined by "+". Parsing is the hotkey service's business; the rest of the program passes
// the text through unchanged.
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn {

struct Accelerator {
  bool ctrl = false, alt = false, shift = false, super = false;
  std::string keysym;  // an X keysym name: "l", "F5", "space", "Return", "comma"
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace bn
