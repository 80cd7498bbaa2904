#pragma once
// The capture thread and the audio callbacks: opens the loopback and microphone streams, reports
// on the readiness channel whether at least one plays, and keeps them playing while the capture's
// run flag is set. The callbacks fold each frame to one mono f32 value and append it to the
// stream's buffer.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/capture_state.h"
#include "platform/audio_capture.h"

namespace bn::capture {

using HostFactory = std::function<std::unique_ptr<audio::Host>()>;

// What one data callback owns: where its frames go, its capture's run flag and scratch space, so
// that the lock is held only to copy a bounded slice of converted samples.
struct StreamSink {
  std::shared_ptr<CaptureShared> shared;  // keeps the slot alive
  StreamSlot* slot = nullptr;
  std::shared_ptr<CaptureRun> run;
  unsigned channels = 1;                  // at least 1
  std::vector<float> scratch;
  std::vector<float> resampled;           // a batch capture's 16 kHz values of the scratch
  SpareChunk spare;                       // next chunk of the buffer, prepared outside the lock
  // Chunks prepared by the capture thread, so the audio thread neither allocates nor faults in
  // fresh pages; it only falls back to preparing one itself when these run out.
  std::mutex spares_mutex;
  std::vector<SpareChunk> spares;
};

std::shared_ptr<StreamSink> make_stream_sink(std::shared_ptr<CaptureShared> shared, StreamSlot& slot,
                                             std::shared_ptr<CaptureRun> run, unsigned channels);

// Tops the sink's prepared chunks up to `want` (the capture thread does this every 80 ms).
void refill_spares(StreamSink& sink, std::size_t want = 4);

// Frames of `channels` samples (the last may be shorter) folded to sum / channels, appended to out.
void fold_frames(std::span<const float> in, unsigned channels, std::vector<float>& out);
void fold_frames(std::span<const std::int16_t> in, unsigned channels, std::vector<float>& out);
void fold_frames(std::span<const std::uint16_t> in, unsigned channels, std::vector<float>& out);

// The data callbacks. Never throw; do no I/O.
void capture_data_f32(StreamSink& sink, std::span<const float> data);
void capture_data_i16(StreamSink& sink, std::span<const std::int16_t> data);
void capture_data_u16(StreamSink& sink, std::span<const std::uint16_t> data);

// The error callback of every stream: one "[capture] stream error: ..." line on standard error.
void capture_stream_error(const std::string& error);

// An input stream on the device whose callback feeds `sink`, not yet playing, or the error text
// ("unsupported sample format: I32", "build_input_stream failed: ...").
Result<std::unique_ptr<audio::Stream>> build_capture_stream(audio::Device& device, const audio::StreamConfig& config,
                                                            std::shared_ptr<StreamSink> sink);

// A batch capture's step on the capture thread: moves what both streams brought since the last
// step into the mix, which mixes every value both streams have (all of a stream's when the other is
// not open). Does nothing once the run is over; the stop makes the last step itself.
void collect_batch(CaptureShared& shared, const CaptureRun& run, bool system_open, bool mic_open);

struct CaptureThreadArgs {
  std::promise<Status> ready;  // success, or "no capturable audio devices"
  std::shared_ptr<CaptureShared> shared;
  std::shared_ptr<CaptureRun> run;
  HostFactory open_host;
};

// The body of the capture thread.
void capture_thread(CaptureThreadArgs args);

}  // namespace bn::capture
