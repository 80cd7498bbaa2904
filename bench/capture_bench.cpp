// Capture: one transcription pass's own work (two 25 s streams at 48 kHz resampled, mixed and made
// a WAV), resampler throughput against a memory copy of the same samples, the audio callback and
// its lock over a simulated hour (device-rate samples kept for live passes, and a batch capture's
// resampling on arrival), and an hour's batch capture at 48 kHz with its stop. bench/capture_bench.sh
// prints the figures and ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_commands.h"
#include "capture/capture_thread.h"
#include "capture/resample.h"
#include "capture/testing/recording_app.h"

namespace {

using namespace bn;
using namespace bn::capture;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPassSamples = 25 * kRate;

std::vector<float> tone(std::size_t n, float freq) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.4f * std::sin(static_cast<float>(i % kRate) * freq * 6.2831853f / kRate);
  return v;
}

SampleBuffer buffer(const std::vector<float>& v) {
  SampleBuffer b;
  b.append(v);
  return b;
}

void BM_PassOverhead(benchmark::State& state) {
  const SampleBuffer system = buffer(tone(kPassSamples, 440.0f));
  const SampleBuffer mic = buffer(tone(kPassSamples, 220.0f));
  for (auto _ : state) {
    auto wav = mix_to_wav(system, kRate, mic, kRate);
    benchmark::DoNotOptimize(wav->wav.data());
  }
}
BENCHMARK(BM_PassOverhead)->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& state) {
  const auto x = tone(kPassSamples, 440.0f);
  for (auto _ : state) {
    auto out = resample_to_16k(x, kRate);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPassSamples));
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond);

void BM_MemcpyReference(benchmark::State& state) {
  const auto x = tone(kPassSamples, 440.0f);
  std::vector<float> out(x.size());
  for (auto _ : state) {
    std::memcpy(out.data(), x.data(), x.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPassSamples));
}
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);

// An hour of 10 ms stereo f32 buffers into one growing buffer (a batch capture), while another
// thread keeps taking the same lock and notes how long it had to wait: that wait bounds how long
// the callback held it. Buffers come back to back, faster than real time; the capture thread's
// chunk top-up is done between them, untimed, as it runs on its own thread.
void BM_CallbackHour(benchmark::State& state) {
  constexpr std::size_t kFrames = kRate / 100;
  constexpr std::size_t kCallbacks = 360000;
  const auto stereo = tone(2 * kFrames, 300.0f);
  for (auto _ : state) {
    auto shared = std::make_shared<CaptureShared>();
    const bool batch = state.range(0) != 0;
    if (batch) shared->system.resampler = StreamResampler(kRate);
    auto sinkp = make_stream_sink(shared, shared->system, std::make_shared<CaptureRun>(batch), 2);
    StreamSink& sink = *sinkp;
    std::atomic<bool> done{false};
    std::int64_t max_wait_ns = 0;
    std::thread contender([&] {
      while (!done.load()) {
        const auto t0 = Clock::now();
        { std::lock_guard lock(shared->system.mutex); }
        max_wait_ns = std::max<std::int64_t>(max_wait_ns, (Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    std::int64_t max_ns = 0;
    std::int64_t total_ns = 0;
    std::int64_t over_100us = 0;
    std::int64_t over_1ms = 0;
    for (std::size_t i = 0; i < kCallbacks; ++i) {
      // The capture thread's top-up every 80 ms (8 buffers); it runs on that thread, not in the callback.
      if (i % 8 == 0) refill_spares(sink);
      const auto t0 = Clock::now();
      capture_data_f32(sink, stereo);
      const std::int64_t ns = (Clock::now() - t0).count();
      max_ns = std::max(max_ns, ns);
      total_ns += ns;
      over_100us += ns > 100000;
      over_1ms += ns > 1000000;
    }
    done.store(true);
    contender.join();
    state.counters["max_callback_us"] = static_cast<double>(max_ns) / 1e3;
    state.counters["mean_callback_us"] = static_cast<double>(total_ns) / kCallbacks / 1e3;
    state.counters["callbacks_over_100us"] = static_cast<double>(over_100us);
    state.counters["callbacks_over_1ms"] = static_cast<double>(over_1ms);
    state.counters["max_lock_wait_us"] = static_cast<double>(max_wait_ns) / 1e3;
    state.counters["samples_M"] = static_cast<double>(shared->system.samples.size()) / 1e6;
  }
}
BENCHMARK(BM_CallbackHour)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

// The process's peak resident size since the last reset_peak_rss(), in MB.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0.0;
}

// Starts a new peak, so earlier benchmarks of this run do not count.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A batch capture of an hour at 48 kHz (stereo system sound, mono microphone) fed in 10 ms buffers
// through the audio callbacks, with the capture thread's step every 80 ms, then stop_capture in
// batch mode (no speech-to-text program). Timed: the stop. Peak RSS: the whole capture and stop.
void BM_BatchStopHour(benchmark::State& state) {
  constexpr std::size_t kFrames = kRate / 100;
  constexpr std::size_t kCallbacks = 360000;
  const auto stereo = tone(2 * kFrames, 440.0f);
  const auto mono = tone(kFrames, 220.0f);
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_rss();
    const double start = peak_rss_mb();
    testing::RecordingApp app;
    CaptureState capture;
    capture.run = std::make_shared<CaptureRun>(true);
    for (StreamSlot* slot : {&capture.shared->system, &capture.shared->mic}) {
      slot->rate = kRate;
      slot->resampler = StreamResampler(kRate);
    }
    auto system = make_stream_sink(capture.shared, capture.shared->system, capture.run, 2);
    auto mic = make_stream_sink(capture.shared, capture.shared->mic, capture.run, 1);
    for (std::size_t i = 0; i < kCallbacks; ++i) {
      if (i % 8 == 0) {
        refill_spares(*system);
        refill_spares(*mic);
        collect_batch(*capture.shared, *capture.run, true, true);
      }
      capture_data_f32(*system, stereo);
      capture_data_f32(*mic, mono);
    }
    capture.run->running.store(false);
    const double before_stop = peak_rss_mb();
    state.ResumeTiming();
    auto reply = stop_capture(app, capture);
    state.PauseTiming();
    benchmark::DoNotOptimize(reply->data());
    state.counters["recording_MB"] = before_stop - start;
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["peak_above_start_MB"] = peak_rss_mb() - start;
    state.counters["reply_MB"] = static_cast<double>(reply->size()) / (1024.0 * 1024.0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BatchStopHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
