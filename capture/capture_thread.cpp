/*
 * Records the default output's loopback and the default microphone into a capture's shared slots.
 * The capture thread opens the devices, answers the start's ready promise and then loops until the
 * run flag is cleared. Meanwhile the audio callbacks fold each buffer to mono and append it to
 * their slot, resampled to 16 kHz first in a batch capture. Each loop step tops up spare chunks,
 * so callbacks seldom allocate, and in a batch moves the slots' samples to the mix. The run flag
 * is checked under the lock that guards the data, which keeps a stopped capture out of a later
 * one's buffers.
 */
#include "capture/capture_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bn::capture {

namespace {

// Frames converted and appended per lock, so a callback never holds the lock for long.
constexpr std::size_t kSliceFrames = 4096;

void write_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

inline float to_f32(float s) { return s; }
inline float to_f32(std::int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }
// Unsigned samples rest at 32768: 0 becomes -1.0, 32768 becomes 0.0.
inline float to_f32(std::uint16_t s) { return (static_cast<float>(s) - 32768.0f) * (1.0f / 32768.0f); }

// Averages each frame to one mono value and appends it: with two channels {0.2, 0.4, 1.0, 0.0}
// adds 0.3 and 0.5. A short last frame is still divided by the full channel count.
template <class T>
void fold(std::span<const T> in, unsigned channels, std::vector<float>& out) {
  const unsigned c = std::max(1u, channels);
  const float divisor = static_cast<float>(c);
  for (std::size_t i = 0; i < in.size(); i += c) {
    const std::size_t end = std::min(in.size(), i + c);
    // Negative zero is the start that changes nothing: from +0.0 a mono sample of -0.0 would come
    // out as +0.0.
    float sum = -0.0f;
    for (std::size_t j = i; j < end; ++j) sum += to_f32(in[j]);
    out.push_back(sum / divisor);
  }
}

template <class T>
void feed(StreamSink& sink, std::span<const T> data) noexcept {
  try {
    // Whole frames only: in stereo a slice is 8192 values, so a buffer of 10000 goes in as 8192
    // and 1808. make_stream_sink keeps channels above zero; a slice of zero would loop forever.
    const std::size_t slice = kSliceFrames * sink.channels;
    while (!data.empty()) {
      const std::size_t n = std::min(slice, data.size());
      sink.scratch.clear();
      fold(data.first(n), sink.channels, sink.scratch);
      data = data.subspan(n);
      {
        std::lock_guard lock(sink.slot->mutex);
        // Checked under the lock: once a command has cleared the flag and taken this lock, no
        // sample of this capture lands in the buffer any more.
        if (!sink.run->running.load()) return;
        if (sink.run->batch) {
          sink.resampled.clear();
          // The resampler carries state from one push to the next and open_stream replaces it, so
          // it is used only under the slot's lock.
          sink.slot->resampler.push(sink.scratch, sink.resampled);
          sink.slot->samples.append(sink.resampled, sink.spare);
        } else {
          sink.slot->samples.append(sink.scratch, sink.spare);
        }
      }
      // The append used up the spare. The next one is fetched after the slot's lock is released,
      // and memory is allocated here only if the list has run dry.
      if (!sink.spare) {
        {
          std::lock_guard lock(sink.spares_mutex);
          if (!sink.spares.empty()) {
            sink.spare = std::move(sink.spares.back());
            sink.spares.pop_back();
          }
        }
        if (!sink.spare) sink.spare = make_spare_chunk();
      }
    }
  } catch (...) {
    // Out of memory: the rest of this buffer is lost, the stream goes on.
  }
}

// Steps 1 and 2 of the thread: one device's stream, playing, or nothing (with its line written).
std::unique_ptr<audio::Stream> open_stream(std::unique_ptr<audio::Device> device, const char* label,
                                           const char* config_label, CaptureThreadArgs& args, StreamSlot& slot,
                                           std::vector<std::shared_ptr<StreamSink>>& sinks) {
  if (!device) return nullptr;
  auto config = device->default_config();
  if (!config) {
    write_stderr(std::string("[capture] ") + config_label + " config: " + config.error() + "\n");
    return nullptr;
  }
  {
    std::lock_guard lock(slot.mutex);
    // Set before the stream exists, as callbacks may use the resampler at once. A leftover thread
    // of a stopped capture must not overwrite the rate of the one running now.
    if (args.run->running.load()) {
      slot.rate = config->sample_rate;
      slot.resampler = StreamResampler(config->sample_rate);
    }
  }
  auto sink = make_stream_sink(args.shared, slot, args.run, config->channels);
  auto stream = build_capture_stream(*device, *config, sink);
  if (!stream) {
    write_stderr(std::string("[capture] ") + label + ": " + stream.error() + "\n");
    return nullptr;
  }
  if (auto st = (*stream)->play(); !st) {
    write_stderr(std::string("[capture] ") + label + " play: " + st.error() + "\n");
    return nullptr;
  }
  sinks.push_back(std::move(sink));
  return std::move(*stream);
}

}  // namespace

void fold_frames(std::span<const float> in, unsigned channels, std::vector<float>& out) { fold(in, channels, out); }
void fold_frames(std::span<const std::int16_t> in, unsigned channels, std::vector<float>& out) {
  fold(in, channels, out);
}
void fold_frames(std::span<const std::uint16_t> in, unsigned channels, std::vector<float>& out) {
  fold(in, channels, out);
}

void capture_data_f32(StreamSink& sink, std::span<const float> data) { feed(sink, data); }
void capture_data_i16(StreamSink& sink, std::span<const std::int16_t> data) { feed(sink, data); }
void capture_data_u16(StreamSink& sink, std::span<const std::uint16_t> data) { feed(sink, data); }

void capture_stream_error(const std::string& error) {
  // Building the line can throw, and nothing may escape into the audio library that calls this.
  try {
    write_stderr("[capture] stream error: " + error + "\n");
  } catch (...) {
  }
}

std::shared_ptr<StreamSink> make_stream_sink(std::shared_ptr<CaptureShared> shared, StreamSlot& slot,
                                             std::shared_ptr<CaptureRun> run, unsigned channels) {
  auto sink = std::make_shared<StreamSink>();
  sink->shared = std::move(shared);
  // A plain pointer into shared: slot must be a member of it, and the sink's reference keeps both
  // alive.
  sink->slot = &slot;
  sink->run = std::move(run);
  sink->channels = channels == 0 ? 1u : channels;
  sink->scratch.reserve(kSliceFrames);
  sink->resampled.reserve(2 * kSliceFrames + 8);  // enough from 8 kHz up
  sink->spare = make_spare_chunk();
  return sink;
}

void refill_spares(StreamSink& sink, std::size_t want) {
  std::size_t have = 0;
  {
    std::lock_guard lock(sink.spares_mutex);
    have = sink.spares.size();
  }
  if (have >= want) return;
  std::vector<SpareChunk> fresh;
  // Allocated outside the lock so a callback never waits for it. Callbacks only take spares, so
  // with a single thread refilling, the list cannot pass want.
  for (std::size_t i = have; i < want; ++i) fresh.push_back(make_spare_chunk());
  std::lock_guard lock(sink.spares_mutex);
  for (auto& c : fresh) sink.spares.push_back(std::move(c));
}

Result<std::unique_ptr<audio::Stream>> build_capture_stream(audio::Device& device, const audio::StreamConfig& config,
                                                            std::shared_ptr<StreamSink> sink) {
  audio::DataCallback data;
  switch (config.sample_format) {
    case audio::SampleFormat::F32:
      // The callback owns a reference to the sink, which therefore lives as long as the stream can
      // call it.
      data = audio::F32Callback([sink](std::span<const float> d) { capture_data_f32(*sink, d); });
      break;
    case audio::SampleFormat::I16:
      data = audio::I16Callback([sink](std::span<const std::int16_t> d) { capture_data_i16(*sink, d); });
      break;
    case audio::SampleFormat::U16:
      data = audio::U16Callback([sink](std::span<const std::uint16_t> d) { capture_data_u16(*sink, d); });
      break;
    default:
      return fail("unsupported sample format: " + std::string(audio::sample_format_name(config.sample_format)));
  }
  auto stream = device.build_input_stream(config, std::move(data), &capture_stream_error);
  if (!stream) return fail("build_input_stream failed: " + stream.error());
  return std::move(*stream);
}

void collect_batch(CaptureShared& shared, const CaptureRun& run, bool system_open, bool mic_open) {
  std::lock_guard mix_lock(shared.mix_mutex);
  // Checked under the mix's lock: a later capture resets the mix under it after clearing this flag.
  if (!run.running.load()) return;
  // Samples are taken out under brief slot locks and mixed after those are released, so callbacks
  // wait for the hand-over and not for the mixing.
  SampleBuffer system;
  SampleBuffer mic;
  {
    std::lock_guard lock(shared.system.mutex);
    system = shared.system.samples.take();
  }
  {
    std::lock_guard lock(shared.mic.mutex);
    mic = shared.mic.samples.take();
  }
  shared.mix.add(BatchMix::kSystem, system);
  shared.mix.add(BatchMix::kMic, mic);
  shared.mix.mix_ready(system_open, mic_open);
}

namespace {

void run_capture(CaptureThreadArgs& args) {
  std::unique_ptr<audio::Host> host = args.open_host ? args.open_host() : nullptr;
  std::vector<std::unique_ptr<audio::Stream>> streams;
  std::vector<std::shared_ptr<StreamSink>> sinks;

  bool system_open = false;
  bool mic_open = false;
  if (host) {
    if (auto s = open_stream(host->default_output_device(), "system", "system", args, args.shared->system, sinks)) {
      system_open = true;
      streams.push_back(std::move(s));
    }
    if (auto s = open_stream(host->default_input_device(), "mic", "mic", args, args.shared->mic, sinks)) {
      mic_open = true;
      {
        std::lock_guard lock(args.shared->mic.mutex);
        // Same check as for the rate: a leftover thread must not mark the microphone active for a
        // later capture.
        if (args.run->running.load()) args.shared->mic_active.store(true);
      }
      streams.push_back(std::move(s));
    }
  }

  if (streams.empty()) {
    args.ready.set_value(fail("no capturable audio devices"));
    // The start command clears the shared flag when it reads this; a start that already gave up
    // has cleared it too. Only this capture's own flag is ours to clear.
    args.run->running.store(false);
    return;
  }
  args.ready.set_value({});
  while (args.run->running.load()) {
    for (auto& sink : sinks) refill_spares(*sink);
    // Once the flag is cleared this collects nothing more, so samples since the last step stay in
    // the slots.
    if (args.run->batch) collect_batch(*args.shared, *args.run, system_open, mic_open);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  for (auto& s : streams) s.reset();  // in the order they were opened
}

}  // namespace

void capture_thread(CaptureThreadArgs args) {
  try {
    run_capture(args);
  } catch (...) {
    // The readiness promise goes unanswered and is dropped: the start fails at once.
  }
  // Replacing the promise breaks one that was never answered, so the waiting start wakes at once;
  // an answer already given stays with its future.
  args.ready = std::promise<Status>();
}

}  // namespace bn::capture
