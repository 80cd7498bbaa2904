#pragma once
// settings.json and the one setting it holds: the global hotkey.
#include <string>

#include "base/app_handle.h"
#include "base/result.h"

namespace bn {

inline constexpr const char* kDefaultHotkey = "CmdOrCtrl+Alt+L";

// The saved accelerator, exactly as stored, else the default. Never fails.
std::string saved_hotkey();

// Commands (main thread). get_hotkey answers the saved accelerator, or "" when it is one that
// check_accelerator_safe refuses (such a one is never registered).
Reply get_hotkey();
Reply set_hotkey(AppHandle& app, const std::string& shortcut);

// Start-up step: registers the saved hotkey when check_accelerator_safe allows it, writing one
// standard-error line when it is refused by either.
void register_saved_hotkey(AppHandle& app);

// Accelerators whose key is a character key, or a key every program needs on its own (Escape, Tab,
// Return, BackSpace, Delete, arrows, Home, End, page keys), need Ctrl, Alt or Super: grabbed
// system-wide without them they would break typing in every program. Function and media keys may
// stand alone. Returns the reason when refused.
Status check_accelerator_safe(const std::string& accelerator);

}  // namespace bn
