/*
 * Runs the capture thread and its audio callbacks against a scripted fake host and checks what
 * they leave behind. The thread tests go through a shared helper that starts the thread, waits for
 * its report on the promise, lets the scripted buffers arrive, clears the run flag and joins, then
 * hands back a snapshot to compare. Two of them call the thread body directly, to cover a run that
 * is already over and a host that cannot be opened. The callback tests skip the thread and feed
 * frames straight to the folding functions or to a sink, then look at the buffer behind it.
 */
#include "capture/capture_thread.h"

#include <cmath>

#include <gtest/gtest.h>

#include "capture/testing/fake_audio.h"

using namespace bn;
using namespace bn::capture;
using namespace bn::capture::testing;
using audio::SampleFormat;

namespace {

// Snapshot taken after the thread is joined. run_after only tells something when the report is a
// failure, because on success run_thread clears the flag itself.
struct Outcome {
  std::string stderr_text;
  Status report;
  bool run_after = false;
  bool mic_active = false;
  std::uint32_t system_rate = 0;
  std::uint32_t mic_rate = 0;
  std::size_t system_samples = 0;
  std::size_t mic_samples = 0;
};

// Runs one capture thread against the fake host until it reports, lets it gather for a moment,
// then clears its run flag and joins it.
Outcome run_thread(FakeDevice output, FakeDevice input) {
  auto shared = std::make_shared<CaptureShared>();
  // 7 is a marker that no device here uses: a rate that is still 7 afterwards was never written by
  // the thread.
  shared->system.rate = 7;
  shared->mic.rate = 7;
  auto run = std::make_shared<CaptureRun>();
  std::promise<Status> ready;
  // The future has to be taken before the promise is moved into the thread's arguments.
  auto rx = ready.get_future();
  auto delivered_out = output.delivered;
  auto delivered_in = input.delivered;
  auto alive_out = output.alive_streams;
  auto alive_in = input.alive_streams;
  const int want_out = static_cast<int>(output.buffers.size());
  const int want_in = static_cast<int>(input.buffers.size());
  ::testing::internal::CaptureStderr();
  std::thread t(capture_thread, CaptureThreadArgs{std::move(ready), shared, run, fake_host(output, input)});
  Outcome o;
  // Blocks until the thread reports, so the stream counts read below are those after start-up.
  o.report = rx.get();
  if (o.report) {
    // Wait for the scripted buffers of the streams that play (bounded, not timed).
    auto pending = [&] {
      // A side without a live stream is not waited for. Otherwise a device that failed to start
      // would hold the loop for all its rounds.
      return (*alive_out > 0 && *delivered_out < want_out) || (*alive_in > 0 && *delivered_in < want_in);
    };
    // Gives up after 5000 sleeps of at least 1 ms each, so a lost buffer shows up as a failed
    // expectation and not as a hang.
    for (int i = 0; i < 5000 && pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cleared only after a success. After a failure the flag is left alone, so that run_after
    // shows whether the thread cleared it.
    run->running.store(false);
  }
  // The rates and buffers below are read without a lock, so the thread must have ended first.
  t.join();
  o.run_after = run->running.load();
  o.stderr_text = ::testing::internal::GetCapturedStderr();
  o.mic_active = shared->mic_active.load();
  o.system_rate = shared->system.rate;
  o.mic_rate = shared->mic.rate;
  o.system_samples = shared->system.samples.size();
  o.mic_samples = shared->mic.samples.size();
  return o;
}

FakeDevice device(SampleFormat format = SampleFormat::F32, std::uint32_t rate = 48000) {
  FakeDevice d;
  d.config = {2, rate, format};
  // Four values on two channels are two frames, so one delivery adds two mono samples.
  d.buffers = {{0.1f, 0.1f, 0.2f, 0.2f}};
  return d;
}

// Takes the device by value and returns it changed, so a table row can describe a faulty device in
// one expression.
FakeDevice with(FakeDevice d, std::function<void(FakeDevice&)> f) {
  f(d);
  return d;
}

}  // namespace

TEST(CaptureThread, FailureRowsWriteTheirLinesAndLeaveTheStateAsDescribed) {
  struct Row {
    const char* name;
    FakeDevice output, input;
    std::string stderr_text;
    bool ok;
    bool mic_active;
    std::uint32_t system_rate, mic_rate;
  };
  // A rate is stored as soon as the device's config is read, even if the stream then cannot be
  // built or started: "output does not start" expects 48000, while "output config fails" keeps 7.
  // An absent device writes no line. One playing stream is enough for success, and mic_active is
  // true only in rows where the microphone plays.
  const Row rows[] = {
      {"no devices", absent(), absent(), "", false, false, 7, 7},
      {"output config fails", with(device(), [](auto& d) { d.config_error = "boom"; }), absent(),
       "[capture] system config: boom\n", false, false, 7, 7},
      {"output in I32", device(SampleFormat::I32, 44100), device(),
       "[capture] system: unsupported sample format: I32\n", true, true, 44100, 48000},
      {"output build fails", with(device(), [](auto& d) { d.build_error = "x"; }), device(SampleFormat::I16, 16000),
       "[capture] system: build_input_stream failed: x\n", true, true, 48000, 16000},
      {"output does not start", with(device(), [](auto& d) { d.play_error = "busy"; }), absent(),
       "[capture] system play: busy\n", false, false, 48000, 7},
      {"mic config fails", device(), with(device(), [](auto& d) { d.config_error = "e"; }),
       "[capture] mic config: e\n", true, false, 48000, 7},
      {"mic build fails", device(), with(device(), [](auto& d) { d.build_error = "nope"; }),
       "[capture] mic: build_input_stream failed: nope\n", true, false, 48000, 48000},
      {"mic in U8", device(), device(SampleFormat::U8, 8000), "[capture] mic: unsupported sample format: U8\n", true,
       false, 48000, 8000},
      {"mic does not start", device(), with(device(), [](auto& d) { d.play_error = "p"; }),
       "[capture] mic play: p\n", true, false, 48000, 48000},
      {"both fail", with(device(), [](auto& d) { d.play_error = "a"; }),
       with(device(), [](auto& d) { d.config_error = "b"; }), "[capture] system play: a\n[capture] mic config: b\n",
       false, false, 48000, 7},
      {"only the mic", absent(), device(SampleFormat::U16, 22050), "", true, true, 7, 22050},
      {"both play", device(SampleFormat::I16, 44100), device(), "", true, true, 44100, 48000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = run_thread(row.output, row.input);
    EXPECT_EQ(o.stderr_text, row.stderr_text);
    EXPECT_EQ(o.report.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(o.report.error(), "no capturable audio devices");
      // run_thread did not touch the flag on this path, so a cleared flag is the thread's own
      // doing.
      EXPECT_FALSE(o.run_after);
    }
    EXPECT_EQ(o.mic_active, row.mic_active);
    EXPECT_EQ(o.system_rate, row.system_rate);
    EXPECT_EQ(o.mic_rate, row.mic_rate);
  }
}

TEST(CaptureThread, OnlyTheMicPlayingLeavesTheSystemBufferEmpty) {
  const Outcome o = run_thread(absent(), device());
  ASSERT_TRUE(o.report);
  EXPECT_EQ(o.system_samples, 0u);
  EXPECT_EQ(o.mic_samples, 2u);
}

TEST(CaptureThread, AStreamErrorIsOneLine) {
  ::testing::internal::CaptureStderr();
  capture_stream_error("device unplugged");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[capture] stream error: device unplugged\n");
}

// The caller already gave up: the report is still sent, no sleep, the streams are dropped at once.
TEST(CaptureThread, RunAlreadyClearedDropsTheStreamsAtOnce) {
  auto shared = std::make_shared<CaptureShared>();
  auto run = std::make_shared<CaptureRun>();
  run->running.store(false);
  FakeDevice out = device();
  out.repeat_last = true;
  std::promise<Status> ready;
  auto rx = ready.get_future();
  // Runs on the test's own thread: nobody could clear the flag later, so the call returns only
  // because it was clear from the start.
  capture_thread(CaptureThreadArgs{std::move(ready), shared, run, fake_host(out, absent())});
  EXPECT_TRUE(rx.get());
  EXPECT_EQ(*out.alive_streams, 0);
  EXPECT_EQ(shared->system.samples.size(), 0u);
}

TEST(CaptureThread, AFailingHostEndsTheThreadWithoutAReport) {
  auto shared = std::make_shared<CaptureShared>();
  std::promise<Status> ready;
  auto rx = ready.get_future();
  capture_thread(CaptureThreadArgs{std::move(ready), shared, std::make_shared<CaptureRun>(),
                                   []() -> std::unique_ptr<audio::Host> { throw std::runtime_error("gone"); }});
  // The exception stays inside capture_thread. The promise is destroyed without a value, which the
  // waiting side sees as a broken promise.
  EXPECT_THROW(rx.get(), std::future_error);
}

TEST(Callbacks, FoldFramesToTheirMean) {
  std::vector<float> out;
  fold_frames(std::span<const float>(std::vector<float>{0.25f, 0.75f, 1.0f, -1.0f, 0.5f}), 2, out);
  // (0.25 + 0.75) / 2 = 0.5 and (1 - 1) / 2 = 0. The last frame has one sample but is still
  // divided by 2, giving 0.25.
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.0f, 0.25f}));

  out.clear();
  fold_frames(std::span<const std::int16_t>(std::vector<std::int16_t>{-32768, 0, 16384}), 1, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.5f}));

  out.clear();
  fold_frames(std::span<const std::uint16_t>(std::vector<std::uint16_t>{0, 32768, 65535}), 1, out);
  // Unsigned samples are centred on 32768: 65535 becomes 32767 / 32768, just below 1.
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.999969482421875f}));

  out.clear();
  fold_frames(std::span<const float>(), 2, out);
  EXPECT_TRUE(out.empty());

  // A device reporting 0 channels averages over one sample per frame.
  fold_frames(std::span<const float>(std::vector<float>{0.5f, -0.25f}), 0, out);
  // No clear() is needed before this call, since folding appends and the empty input above added
  // nothing.
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f}));

  // The sum starts at negative zero: a frame of negative zeros stays negative zero.
  out.clear();
  fold_frames(std::span<const float>(std::vector<float>{-0.0f, -0.0f}), 2, out);
  ASSERT_EQ(out.size(), 1u);
  // Checked by sign bit because -0.0f == 0.0f, so comparing values would not notice a lost sign.
  EXPECT_TRUE(std::signbit(out[0]));
}

TEST(Callbacks, DeliverThroughTheStreamIntoTheBuffer) {
  const Outcome o = run_thread(with(device(), [](auto& d) { d.buffers = {{0.25f, 0.75f, 1.0f, -1.0f, 0.5f}}; }),
                               absent());
  ASSERT_TRUE(o.report);
  // Five values on two channels make two whole frames and a short one, and the short one counts
  // too.
  EXPECT_EQ(o.system_samples, 3u);
}

TEST(Callbacks, ALargeBufferArrivesWholeInBoundedSlices) {
  auto shared = std::make_shared<CaptureShared>();
  auto sinkp = make_stream_sink(shared, shared->system, std::make_shared<CaptureRun>(), 2);
  StreamSink& sink = *sinkp;
  std::vector<float> big(2 * 300000);
  // Both samples of a frame hold the frame's index, so their mean is that index. Values up to
  // 299999, and their sums, are exact in f32, which allows comparing with ==.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i / 2);
  capture_data_f32(sink, big);
  ASSERT_EQ(shared->system.samples.size(), 300000u);
  for (std::size_t i = 0; i < 300000; i += 997) ASSERT_EQ(shared->system.samples[i], static_cast<float>(i));
}

TEST(Callbacks, ACallbackOfAClearedRunAppendsNothing) {
  auto shared = std::make_shared<CaptureShared>();
  auto run = std::make_shared<CaptureRun>();
  auto sinkp = make_stream_sink(shared, shared->mic, run, 1);
  StreamSink& sink = *sinkp;
  capture_data_i16(sink, std::vector<std::int16_t>{1, 2, 3});
  EXPECT_EQ(shared->mic.samples.size(), 3u);
  run->running.store(false);
  capture_data_i16(sink, std::vector<std::int16_t>{4, 5});
  // The flag is looked at on each callback: the three samples from before stay and the two later
  // ones are dropped.
  EXPECT_EQ(shared->mic.samples.size(), 3u);
}

TEST(Callbacks, PreparedChunksAreUsedBeforeAnyIsMadeOnTheAudioThread) {
  auto shared = std::make_shared<CaptureShared>();
  auto sink = make_stream_sink(shared, shared->system, std::make_shared<CaptureRun>(), 1);
  refill_spares(*sink, 3);
  EXPECT_EQ(sink->spares.size(), 3u);
  refill_spares(*sink, 2);  // never shrinks
  EXPECT_EQ(sink->spares.size(), 3u);
  // Two chunks' worth: the first chunk is the sink's own spare, the second comes from the prepared ones.
  capture_data_f32(*sink, std::vector<float>(SampleBuffer::kChunk + 1, 0.5f));
  // The one value beyond kChunk forces a second chunk. Of the three prepared chunks one went into
  // the buffer and one became the sink's new spare, which leaves one.
  EXPECT_EQ(sink->spares.size(), 1u);
  EXPECT_TRUE(sink->spare);
  EXPECT_EQ(shared->system.samples.size(), SampleBuffer::kChunk + 1);
}
