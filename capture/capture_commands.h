#pragma once
// The capture commands. The dispatcher runs them, in call order, on one serial worker of their
// own so that the window never freezes while a start waits or a stop transcribes.
#include <chrono>

#include "base/app_handle.h"
#include "base/result.h"
#include "capture/capture_state.h"
#include "capture/capture_thread.h"
#include "capture/transcribe.h"
#include "capture/whisper_runner.h"

namespace bn::capture {

// What the commands use besides the state; the defaults are the program's. Tests swap the audio
// host and shorten the waits.
struct CaptureOptions {
  HostFactory open_host = &audio::open_default_host;
  std::chrono::milliseconds ready_timeout{5000};
  ChunkTiming chunk;
  WhisperLimits whisper;
};

// null, "timed out starting capture", or the capture thread's error ("no capturable audio devices").
Reply start_capture(AppHandle& app, CaptureState& state);
Reply start_capture(AppHandle& app, CaptureState& state, const CaptureOptions& options);

// The CaptureStatus object {transcript, wav_base64, seconds, sample_count, mic_active}, or the WAV
// writer's error text.
Reply stop_capture(AppHandle& app, CaptureState& state);
Reply stop_capture(AppHandle& app, CaptureState& state, const CaptureOptions& options);

}  // namespace bn::capture
