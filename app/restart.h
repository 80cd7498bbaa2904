#pragma once
#include "base/app_handle.h"

namespace bn {

// The restart_app command: starts the same executable again and ends this process.
[[noreturn]] inline void restart_app(AppHandle& app) { app.restart(); }

}  // namespace bn
