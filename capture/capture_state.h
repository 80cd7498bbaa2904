#pragma once
// The managed capture state, shared by the capture commands, the capture thread, the audio
// callbacks and the chunk timer. Everything the threads touch lives in CaptureShared behind a
// shared pointer, so a thread that outlives a command (or the state) never reads freed memory.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/batch_mix.h"
#include "capture/resample.h"
#include "capture/sample_buffer.h"

namespace bn {

// One stream's samples and the rate they were recorded at, under one lock.
struct StreamSlot {
  std::mutex mutex;
  // A live capture: the samples at the device's rate since the last pass. A batch capture: the
  // stream's 16 kHz values that the capture thread has not moved to the mix yet.
  capture::SampleBuffer samples;
  std::uint32_t rate = 0;  // Hz; kept from the last capture that opened this stream
  capture::StreamResampler resampler;  // a batch capture's: device rate to 16 kHz as samples arrive
};

// One capture's own flag. The capture thread, its audio callbacks and its chunk timer work only
// while it is true; a later capture never reuses it, so leftovers of an earlier capture (a start
// that timed out) stop at once instead of feeding the new one.
struct CaptureRun {
  CaptureRun() = default;
  explicit CaptureRun(bool batch_mode) : batch(batch_mode) {}
  std::atomic<bool> running{true};
  // Without live passes nothing needs the device-rate samples: they go to 16 kHz as they arrive
  // and into the mix, which keeps an hour in about 115 MB.
  const bool batch = false;
};

struct CaptureShared {
  std::atomic<bool> running{false};  // a capture is in progress (the commands' view)
  StreamSlot system;                 // loopback of the default output
  StreamSlot mic;                    // default microphone
  std::atomic<bool> mic_active{false};
  std::mutex transcript_mutex;
  std::string transcript;
  // Live mode: 16 kHz samples the passes have taken so far (the recording's length).
  std::atomic<std::uint64_t> pass_samples{0};
  // Live mode: WAV samples (16-bit little-endian) of passes whose speech-to-text run failed, so a
  // stop without any text can still hand the audio back.
  std::mutex unrecognised_mutex;
  std::string unrecognised;
  // Batch mode: the recording mixed so far. Taken before a slot's lock when both are needed.
  std::mutex mix_mutex;
  capture::BatchMix mix;
};

struct CaptureState {
  CaptureState() = default;
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;
  // Threads still around are told to stop and left to end by themselves: they own what they use.
  ~CaptureState() {
    if (run) run->running.store(false);
    if (capture_thread_handle && capture_thread_handle->joinable()) capture_thread_handle->detach();
    if (chunk_thread_handle && chunk_thread_handle->joinable()) chunk_thread_handle->detach();
  }

  std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>();
  // The current capture's run flag; only the capture commands (one at a time) touch it.
  std::shared_ptr<CaptureRun> run;
  std::mutex capture_thread_mutex;
  std::optional<std::thread> capture_thread_handle;
  std::mutex chunk_thread_mutex;
  std::optional<std::thread> chunk_thread_handle;
};

}  // namespace bn
