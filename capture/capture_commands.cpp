#include "capture/capture_commands.h"

#include <charconv>
#include <future>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/wav.h"
#include "capture/resample.h"
#include "capture/whisper_paths.h"

namespace bn::capture {

namespace {

// Stores a thread handle, letting an older one run on by itself (assigning over a joinable
// std::thread would end the program).
void store_handle(std::mutex& mutex, std::optional<std::thread>& field, std::thread t) {
  std::lock_guard lock(mutex);
  if (field && field->joinable()) field->detach();
  field = std::move(t);
}

std::optional<std::thread> take_handle(std::mutex& mutex, std::optional<std::thread>& field) {
  std::lock_guard lock(mutex);
  std::optional<std::thread> t = std::move(field);
  field.reset();
  return t;
}

void clear_slot(StreamSlot& slot) {
  SampleBuffer old;
  {
    std::lock_guard lock(slot.mutex);
    old = slot.samples.take();
    // A stream that does not open in the next capture must bring nothing of this one.
    slot.resampler = StreamResampler();
  }
  // `old` is freed here, outside the lock.
}

// A batch stop's last step: each stream's remaining values (its resampler's last ones too) go to
// the mix, which then holds the whole recording's WAV. The run is over, so nothing appends any more.
Status finish_batch_mix(CaptureShared& shared) {
  std::lock_guard mix_lock(shared.mix_mutex);
  for (auto [slot, stream] : {std::pair{&shared.system, BatchMix::kSystem}, std::pair{&shared.mic, BatchMix::kMic}}) {
    std::vector<float> rest;
    SampleBuffer taken;
    {
      std::lock_guard lock(slot->mutex);
      slot->resampler.finish(rest);
      slot->samples.append(rest);
      taken = slot->samples.take();
    }
    shared.mix.add(stream, taken);
  }
  return shared.mix.finish();
}

// Shortest text that reads back as the same f32, always with a fraction part ("1.0", "0.5").
std::string f32_text(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string status_json(const std::string& transcript, const std::string& wav_base64, float seconds,
                        std::uint64_t sample_count, bool mic_active) {
  std::string out = "{\"transcript\":" + json::quote(transcript);
  out += ",\"wav_base64\":" + json::quote(wav_base64);
  out += ",\"seconds\":" + f32_text(seconds);
  out += ",\"sample_count\":" + std::to_string(sample_count);
  out += ",\"mic_active\":";
  out += mic_active ? "true" : "false";
  out += "}";
  return out;
}

Reply stop_live(AppHandle& app, CaptureShared& shared, bool mic_active, const CaptureOptions& options) {
  transcribe_pass(shared, app, options.whisper);
  std::string transcript;
  {
    std::lock_guard lock(shared.transcript_mutex);
    transcript = shared.transcript;
  }
  const float seconds = static_cast<float>(shared.pass_samples.load()) / 16000.0f;
  if (transcript.empty()) {
    // Nothing recognised because the runs failed: hand the audio back rather than drop it.
    std::string samples;
    {
      std::lock_guard lock(shared.unrecognised_mutex);
      samples = std::move(shared.unrecognised);
      shared.unrecognised.clear();
    }
    if (!samples.empty()) {
      const std::uint64_t n = samples.size() / 2;
      auto header = wav_header_16k(n);
      if (!header) return fail(header.error());
      std::string wav = std::move(*header);
      wav += samples;
      samples = {};
      return status_json("", base64_encode(wav), seconds, n, mic_active);
    }
  }
  return status_json(transcript, "", seconds, transcript.size(), mic_active);
}

// The mixed recording's WAV, the whole of it: the batch mix's own, or (a capture that ran for live
// passes but lost its timer) mixed now from the device-rate samples left in the buffers.
Reply stop_batch(CaptureShared& shared, bool batch_run, bool mic_active, const CaptureOptions& options) {
  MixedWav own;
  std::string_view wav;
  std::uint64_t samples = 0;
  if (batch_run) {
    if (auto st = finish_batch_mix(shared); !st) return fail(st.error());
    // Only a capture command (one at a time) changes the mix, so it is read in place.
    wav = shared.mix.wav();
    samples = shared.mix.samples();
  } else {
    std::uint32_t system_rate = 0;
    std::uint32_t mic_rate = 0;
    // The capture's run flag is clear and its thread joined, so nothing appends any more: every
    // appender checks the flag under these locks. Taking each lock once orders the last append
    // before the reads below, which then use the buffers in place instead of copying them.
    {
      std::lock_guard lock(shared.system.mutex);
      system_rate = shared.system.rate;
    }
    {
      std::lock_guard lock(shared.mic.mutex);
      mic_rate = shared.mic.rate;
    }
    auto mixed = mix_to_wav(shared.system.samples, system_rate, shared.mic.samples, mic_rate);
    if (!mixed) return fail(mixed.error());
    own = std::move(*mixed);
    wav = own.wav;
    samples = own.samples;
  }
  const std::string transcript = run_whisper(wav, options.whisper).value_or("");
  const float seconds = static_cast<float>(samples) / 16000.0f;
  // An hour is about 150 MB of base64: it is encoded straight into the reply (it needs no JSON
  // escaping) rather than built, quoted and copied.
  std::string reply = "{\"transcript\":" + json::quote(transcript) + ",\"wav_base64\":\"";
  reply.reserve(reply.size() + (wav.size() + 2) / 3 * 4 + 128);
  base64_encode_append(wav, reply);
  own.wav = std::string();
  reply += "\",\"seconds\":" + f32_text(seconds);
  reply += ",\"sample_count\":" + std::to_string(samples);
  reply += ",\"mic_active\":";
  reply += mic_active ? "true}" : "false}";
  return reply;
}

}  // namespace

Reply start_capture(AppHandle& app, CaptureState& state) { return start_capture(app, state, CaptureOptions{}); }
Reply stop_capture(AppHandle& app, CaptureState& state) { return stop_capture(app, state, CaptureOptions{}); }

Reply start_capture(AppHandle& app, CaptureState& state, const CaptureOptions& options) {
  CaptureShared& shared = *state.shared;
  if (shared.running.load()) return std::string("null");

  // Whatever is left of an earlier capture (a start that timed out) stops feeding now.
  if (state.run) state.run->running.store(false);
  clear_slot(shared.system);
  clear_slot(shared.mic);
  {
    std::lock_guard lock(shared.transcript_mutex);
    shared.transcript.clear();
  }
  {
    std::lock_guard lock(shared.unrecognised_mutex);
    shared.unrecognised = std::string();
  }
  {
    std::lock_guard lock(shared.mix_mutex);
    shared.mix.reset();
  }
  shared.pass_samples.store(0);
  shared.mic_active.store(false);
  shared.running.store(true);
  // Live passes need the samples at the device's rate; without them a batch capture keeps only
  // its mix.
  const bool live = whisper_cli_path() && whisper_model_path();
  auto run = std::make_shared<CaptureRun>(!live);
  state.run = run;

  auto give_up = [&](std::string text) -> Reply {
    run->running.store(false);
    shared.running.store(false);
    return fail(std::move(text));
  };

  std::promise<Status> ready;
  std::future<Status> ready_rx = ready.get_future();
  std::thread thread;
  try {
    thread = std::thread(capture_thread, CaptureThreadArgs{std::move(ready), state.shared, run, options.open_host});
  } catch (const std::exception& e) {
    return give_up(e.what());
  }
  store_handle(state.capture_thread_mutex, state.capture_thread_handle, std::move(thread));

  if (ready_rx.wait_for(options.ready_timeout) != std::future_status::ready) {
    return give_up("timed out starting capture");
  }
  Status report;
  try {
    report = ready_rx.get();
  } catch (const std::future_error&) {
    // The thread ended without a word.
    return give_up("timed out starting capture");
  }
  if (!report) return give_up(report.error());

  if (live) {
    try {
      std::thread timer(chunk_timer, state.shared, run, std::ref(app), options.chunk, options.whisper);
      store_handle(state.chunk_thread_mutex, state.chunk_thread_handle, std::move(timer));
    } catch (const std::exception& e) {
      return give_up(e.what());
    }
  }
  return std::string("null");
}

Reply stop_capture(AppHandle& app, CaptureState& state, const CaptureOptions& options) {
  CaptureShared& shared = *state.shared;
  shared.running.store(false);
  if (state.run) state.run->running.store(false);
  {
    // Held while joining, as the start never waits on this lock.
    std::lock_guard lock(state.capture_thread_mutex);
    std::optional<std::thread> t = std::move(state.capture_thread_handle);
    state.capture_thread_handle.reset();
    if (t && t->joinable()) t->join();
  }
  const bool mic_active = shared.mic_active.load();
  std::optional<std::thread> timer = take_handle(state.chunk_thread_mutex, state.chunk_thread_handle);
  if (timer) {
    if (timer->joinable()) timer->join();
    return stop_live(app, shared, mic_active, options);
  }
  return stop_batch(shared, !state.run || state.run->batch, mic_active, options);
}

}  // namespace bn::capture
