// Capture: one transcription pass's own work (two 25 s streams at 48 kHz resampled, mixed and made
// a WAV), resampler throughput against a memory copy of the same samples, the audio callback and
// its lock over a simulated hour, and a batch stop of an hour at 48 kHz. bench/capture_bench.sh
// prints the figures and ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>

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
    auto sinkp = make_stream_sink(shared, shared->system, std::make_shared<CaptureRun>(), 2);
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
BENCHMARK(BM_CallbackHour)->Unit(benchmark::kMillisecond)->Iterations(1);

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// stop_capture in batch mode over an hour of both streams at 48 kHz (no speech-to-text program).
void BM_BatchStopHour(benchmark::State& state) {
  constexpr std::size_t kHour = std::size_t{3600} * kRate;
  const auto block = tone(kRate, 440.0f);
  for (auto _ : state) {
    state.PauseTiming();
    testing::RecordingApp app;
    CaptureState capture;
    for (StreamSlot* slot : {&capture.shared->system, &capture.shared->mic}) {
      slot->rate = kRate;
      for (std::size_t n = 0; n < kHour; n += block.size()) slot->samples.append(block);
    }
    const double before = peak_rss_mb();
    state.ResumeTiming();
    auto reply = stop_capture(app, capture);
    state.PauseTiming();
    benchmark::DoNotOptimize(reply->data());
    state.counters["buffers_MB"] = 2.0 * kHour * sizeof(float) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["peak_above_buffers_MB"] = peak_rss_mb() - before;
    state.counters["reply_MB"] = static_cast<double>(reply->size()) / (1024.0 * 1024.0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BatchStopHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
