#pragma once
// Live transcription: a pass takes what both buffers hold, mixes it at 16 kHz and runs the
// speech-to-text program on it; the chunk timer runs a pass about every 25 s while the capture runs.
#include <chrono>
#include <memory>

#include "base/app_handle.h"
#include "capture/capture_state.h"
#include "capture/whisper_runner.h"

namespace bn::capture {

// A pass needs this many 16 kHz samples (half a second) in the longer stream.
inline constexpr std::uint64_t kMinPassSamples = 8000;

struct ChunkTiming {
  std::chrono::milliseconds step{100};
  int steps = 250;
};

// Takes both buffers and, with enough audio, transcribes it: the text is appended to the
// transcript (after one space when it is not empty) and emitted as "transcript-chunk". Audio of a
// run that failed, and of a pass too short to run, is kept for the stop; the pass's length is added
// to the recording's length.
void transcribe_pass(CaptureShared& shared, AppHandle& app, const WhisperLimits& limits = {});

// The chunk timer's body: waits `steps` x `step` (checking the run flag before each step), then
// runs a pass; ends without a pass once the flag is false.
void chunk_timer(std::shared_ptr<CaptureShared> shared, std::shared_ptr<CaptureRun> run, AppHandle& app,
                 ChunkTiming timing, WhisperLimits limits);

}  // namespace bn::capture
