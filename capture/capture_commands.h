#pragma once
// The capture commands. The dispatcher runs them, in call order, on one serial worker of their
// own so that the window never freezes while a start waits or a stop transcribes.
#include "app/app_handle.h"
#include "base/result.h"
#include "capture/capture_state.h"

namespace bn::capture {

Reply start_capture(AppHandle& app, CaptureState& state);
Reply stop_capture(AppHandle& app, CaptureState& state);

}  // namespace bn::capture
