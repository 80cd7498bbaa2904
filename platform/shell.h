#pragma once
// The desktop shell: GTK window, WebKitGTK web view, asset scheme, command bridge and events.
#include "base/core_handle.h"
#include "config/app_config.h"

namespace bn::shell {

struct ShellOptions {
  bool automation = false;  // started by WebKitWebDriver ("--automation")
};

// Creates window "main" from the context, serves the embedded page in it, hands the page's calls,
// the hotkey and page loads to `core` and runs the GTK main loop. Closing the window ends the
// process with status 0.
[[noreturn]] void run_app(const config::AppContext& context, CoreHandle& core, ShellOptions options);

}  // namespace bn::shell
