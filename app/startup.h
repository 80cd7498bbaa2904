#pragma once
// Start-up steps that run once the window exists, on the main thread.
#include "base/app_handle.h"

namespace bn {

// Registers the saved hotkey, then checks for the speech-to-text resources. Never fails.
void setup_app(AppHandle& app);

// The global hotkey's callback: one "toggle-listen" per press, nothing on release.
void on_global_shortcut(AppHandle& app, bool pressed);

}  // namespace bn
