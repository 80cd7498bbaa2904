#pragma once
#include "base/app_handle.h"

namespace bn {

// The restart_app command: starts the same executable again and ends this process once the new
// one has started. Answers only when the new process could not be started.
inline Reply restart_app(AppHandle& app) {
  if (auto restarted = app.restart(); !restarted) return fail(restarted.error());
  return fail("the program could not be restarted");
}

}  // namespace bn
