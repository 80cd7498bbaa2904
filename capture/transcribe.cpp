#include "capture/transcribe.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "base/wav.h"
#include "capture/resample.h"

namespace bn::capture {

namespace {

struct Taken {
  SampleBuffer samples;
  std::uint32_t rate = 0;
};

Taken take(StreamSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return {slot.samples.take(), slot.rate};
}

}  // namespace

void transcribe_pass(CaptureShared& shared, AppHandle& app, const WhisperLimits& limits) {
  Taken system = take(shared.system);
  Taken mic = take(shared.mic);
  const std::uint64_t n =
      std::max(resampled_length(system.samples.size(), system.rate), resampled_length(mic.samples.size(), mic.rate));
  shared.pass_samples.fetch_add(n);

  // The only failure is a WAV too large for its header; the program then gets no bytes.
  auto mixed = mix_to_wav(system.samples, system.rate, mic.samples, mic.rate);
  system = {};
  mic = {};
  const std::string wav = mixed ? std::move(mixed->wav) : std::string();
  // Audio the program never heard, kept for the stop to hand back when nothing was recognised:
  // so the audio handed back covers what `seconds` counts.
  auto keep_unheard = [&] {
    if (wav.size() <= kWavHeaderSize) return;
    std::lock_guard lock(shared.unrecognised_mutex);
    shared.unrecognised.append(wav, kWavHeaderSize);
  };
  // Too short for the program to make out anything.
  if (n < kMinPassSamples) return keep_unheard();

  WhisperOutcome outcome = run_whisper_outcome(wav, limits);
  if (outcome.kind == WhisperOutcome::Kind::Failed) return keep_unheard();
  if (outcome.kind != WhisperOutcome::Kind::Text) return;
  {
    std::lock_guard lock(shared.transcript_mutex);
    if (!shared.transcript.empty()) shared.transcript.push_back(' ');
    shared.transcript += outcome.text;
  }
  app.emit("transcript-chunk", json::quote(outcome.text));
}

void chunk_timer(std::shared_ptr<CaptureShared> shared, std::shared_ptr<CaptureRun> run, AppHandle& app,
                 ChunkTiming timing, WhisperLimits limits) {
  for (;;) {
    for (int i = 0; i < timing.steps && run->running.load(); ++i) std::this_thread::sleep_for(timing.step);
    if (!run->running.load()) return;
    try {
      transcribe_pass(*shared, app, limits);
    } catch (...) {
      // Out of memory in a pass: its audio is lost, the timer goes on.
    }
  }
}

}  // namespace bn::capture
