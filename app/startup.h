#pragma once
// Start-up steps that run once the window exists, on the main thread.
#include "base/app_handle.h"

namespace bn {

// Registers the saved hotkey, sweeps what a killed earlier run left behind, then checks for the
// speech-to-text resources. Never fails.
void setup_app(AppHandle& app);

// Removes the temporary files of interrupted saves, recordings, downloads and token-key writes that
// no running copy of the program still holds. Before the speech-resource check, which may start a download.
void sweep_leftovers();

// The global hotkey's callback: one "toggle-listen" per press, nothing on release.
void on_global_shortcut(AppHandle& app, bool pressed);

}  // namespace bn
