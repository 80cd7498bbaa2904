#include "capture/capture_commands.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/wav.h"
#include "capture/resample.h"
#include "capture/testing/fake_audio.h"
#include "capture/testing/live_stop.h"
#include "capture/testing/recording_app.h"
#include "capture/testing/stt_env.h"

using namespace bn;
using namespace bn::capture;
using namespace bn::capture::testing;
using Clock = std::chrono::steady_clock;

namespace {

// A start returns as soon as the capture thread answers, so the 30 s time-out costs nothing on a
// good run and only keeps a busy machine from failing it.
CaptureOptions options_for(HostFactory host) {
  CaptureOptions o;
  o.open_host = std::move(host);
  o.ready_timeout = std::chrono::seconds(30);
  // Ten ticks of 2 ms make a pass, so a live capture tries one about every 20 ms.
  o.chunk = {std::chrono::milliseconds(2), 10};
  return o;
}

// A 16 kHz mono microphone delivering `n` samples of `value` once; no system sound.
FakeDevice mic_16k(std::size_t n, float value) {
  FakeDevice d;
  d.config = {1, 16000, audio::SampleFormat::F32};
  d.buffers = {std::vector<float>(n, value)};
  return d;
}

// Waits (bounded) until the device's scripted buffers have all been delivered.
void wait_delivered(const FakeDevice& d) {
  // The counter sits behind a pointer that copies of the device share, so the caller's copy sees
  // what the host's copy delivers. After 5000 naps of 1 ms the wait gives up without failing; the
  // caller's checks on the samples then do.
  for (int i = 0; i < 5000 && *d.delivered < static_cast<int>(d.buffers.size()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::int16_t> wav_samples(const std::string& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    // Low byte first. Going through unsigned char stops a low byte of 0x80 or more from
    // sign-extending over the high one: FF 7F gives 0x7FFF, 32767.
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                            (static_cast<unsigned char>(wav[i + 1]) << 8)));
  }
  return out;
}

}  // namespace

TEST(CaptureCommands, StopWithNoCaptureIsABatchResultOverEmptyBuffers) {
  SttEnv env("stop-empty");
  RecordingApp app;
  CaptureState state;
  auto reply = stop_capture(app, state, options_for(fake_host(absent(), absent())));
  ASSERT_TRUE(reply);
  // With no samples the WAV is still its header, not an empty string.
  const std::string header = base64_encode(wav_header_16k(0).value());
  // Comparing raw text also pins the key order and the 0.0 form of seconds, which a parsed
  // comparison would hide.
  EXPECT_EQ(*reply, "{\"transcript\":\"\",\"wav_base64\":\"" + header +
                        "\",\"seconds\":0.0,\"sample_count\":0,\"mic_active\":false}");
}

TEST(CaptureCommands, NoDevicesFailsAndLeavesTheCaptureStopped) {
  SttEnv env("no-devices");
  RecordingApp app;
  CaptureState state;
  auto reply = start_capture(app, state, options_for(fake_host(absent(), absent())));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no capturable audio devices");
  EXPECT_FALSE(state.shared->running.load());
  EXPECT_TRUE(state.capture_thread_handle.has_value());  // kept for the next stop
  EXPECT_TRUE(stop_capture(app, state, options_for(fake_host(absent(), absent()))));
}

TEST(CaptureCommands, AThreadThatDiesBeforeReportingFailsAtOnce) {
  SttEnv env("dies");
  RecordingApp app;
  CaptureState state;
  // The factory runs on the capture thread, which catches the exception and drops its unanswered
  // promise; the waiting start then fails with the time-out text, though no time-out passed.
  auto opts = options_for([]() -> std::unique_ptr<audio::Host> { throw std::runtime_error("lost"); });
  const auto t0 = Clock::now();
  auto reply = start_capture(app, state, opts);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "timed out starting capture");
  EXPECT_LT(Clock::now() - t0, opts.ready_timeout / 2);  // did not wait the time-out out
  EXPECT_FALSE(state.shared->running.load());
}

TEST(CaptureCommands, BatchStopMixesTheWholeRecording) {
  SttEnv env("batch");
  RecordingApp app;
  CaptureState state;
  FakeDevice mic = mic_16k(16000, 0.3f);
  auto opts = options_for(fake_host(absent(), mic));
  ASSERT_EQ(start_capture(app, state, opts).value(), "null");
  EXPECT_EQ(start_capture(app, state, opts).value(), "null");  // already running: nothing changes
  wait_delivered(mic);
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  // ordered_json keeps the reply's key order; plain json would sort the keys and make the check on
  // them meaningless.
  const auto status = nlohmann::ordered_json::parse(*reply);
  std::vector<std::string> keys;
  for (auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript", "wav_base64", "seconds", "sample_count", "mic_active"}));
  EXPECT_EQ(status["transcript"], "");
  EXPECT_EQ(status["seconds"], 1.0);
  EXPECT_EQ(status["sample_count"], 16000);
  EXPECT_EQ(status["mic_active"], true);
  const std::string wav = base64_decode(status["wav_base64"].get<std::string>()).value();
  const auto samples = wav_samples(wav);
  ASSERT_EQ(samples.size(), 16000u);
  // The conversion truncates: 0.3 * 32767 is about 9830.1, so each sample is 9830.
  for (auto s : samples) ASSERT_EQ(s, static_cast<std::int16_t>(0.3f * 32767.0f));
  EXPECT_TRUE(app.events().empty());

  // The buffers were read, not emptied: a second stop mixes the same recording again.
  auto again = stop_capture(app, state, opts);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *reply);
}

TEST(CaptureCommands, SpeechFilesThatAppearDuringABatchCaptureTranscribeItOnceAtStop) {
  SttEnv env("batch-late-files");
  RecordingApp app;
  CaptureState state;
  FakeDevice mic = mic_16k(4000, 0.1f);
  auto opts = options_for(fake_host(absent(), mic));
  ASSERT_TRUE(start_capture(app, state, opts));
  wait_delivered(mic);
  env.use(kStrictStandIn);
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  EXPECT_EQ(env.failure(), "");
  EXPECT_EQ(env.runs(), 1);
  const auto status = nlohmann::json::parse(*reply);
  // The text carries the count the single run was given: all 4000 samples, 0.25 s.
  EXPECT_EQ(status["transcript"], "samples 4000");
  EXPECT_EQ(status["sample_count"], 4000);
  EXPECT_TRUE(app.events().empty());
}

// A batch capture is mixed while it runs, yet its stop hands back the very WAV that mixing the whole
// recording at once gives: stereo system sound at 44.1 kHz and a 16-bit microphone at 48 kHz, in
// buffers of random lengths arriving over several of the capture thread's steps.
TEST(CaptureCommands, BatchStopWavIsTheWholeRecordingMixedAtOnce) {
  SttEnv env("batch-mixed");
  RecordingApp app;
  CaptureState state;
  FakeDevice system;
  system.config = {2, 44100, audio::SampleFormat::F32};
  FakeDevice mic;
  mic.config = {1, 48000, audio::SampleFormat::I16};
  // Sixty buffers 6 ms apart take about 360 ms, which spans several of the capture thread's 80 ms
  // steps.
  system.gap = mic.gap = std::chrono::milliseconds(6);
  std::mt19937 rng(3);
  std::vector<float> system_mono;
  std::vector<float> mic_mono;
  for (int b = 0; b < 60; ++b) {
    const std::size_t frames = std::uniform_int_distribution<std::size_t>(1, 1500)(rng);
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.7f * std::sin(static_cast<float>(b * 977 + i) * 0.013f);
    // The expected mono comes from the same fold the callbacks use, so the test compares piecewise
    // resampling and mixing with doing both at once, not the folding itself.
    fold_frames(std::span<const float>(stereo), 2, system_mono);
    system.buffers.push_back(std::move(stereo));
    std::vector<float> ints(std::uniform_int_distribution<std::size_t>(1, 1700)(rng));
    std::vector<std::int16_t> as_i16;
    for (auto& v : ints) {
      // The fake device takes floats even for I16; whole numbers up to 30000 are exact in a float,
      // so the cast loses nothing.
      v = static_cast<float>(std::uniform_int_distribution<int>(-30000, 30000)(rng));
      as_i16.push_back(static_cast<std::int16_t>(v));
    }
    fold_frames(std::span<const std::int16_t>(as_i16), 1, mic_mono);
    mic.buffers.push_back(std::move(ints));
  }
  SampleBuffer s;
  s.append(system_mono);
  SampleBuffer m;
  m.append(mic_mono);
  const auto expected = mix_to_wav(s, 44100, m, 48000).value();

  auto opts = options_for(fake_host(system, mic));
  ASSERT_TRUE(start_capture(app, state, opts));
  wait_delivered(system);
  wait_delivered(mic);
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  const auto status = nlohmann::json::parse(*reply);
  EXPECT_EQ(status["sample_count"], expected.samples);
  EXPECT_TRUE(base64_decode(status["wav_base64"].get<std::string>()).value() == expected.wav);
  // A stop again hands back the same recording.
  EXPECT_EQ(stop_capture(app, state, opts).value(), *reply);
}

// A start that timed out leaves its thread behind; when that thread finally opens its streams it
// must not feed the next capture, and replacing its handle must not end the program.
TEST(CaptureCommands, ALeftoverThreadOfATimedOutStartNeverFeedsALaterCapture) {
  SttEnv env("leftover");
  RecordingApp app;
  CaptureState state;
  auto gate = std::make_shared<Gate>();
  FakeDevice loud;
  loud.config = {1, 16000, audio::SampleFormat::F32};
  loud.buffers = {std::vector<float>(160, 0.9f)};
  loud.repeat_last = true;
  auto slow = options_for([gate, loud]() -> std::unique_ptr<audio::Host> {
    // Blocks the first capture's thread inside open_host until the test releases it, well past the
    // 100 ms time-out below.
    gate->wait();
    return std::make_unique<FakeHost>(loud, loud);
  });
  slow.ready_timeout = std::chrono::milliseconds(100);
  auto first = start_capture(app, state, slow);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "timed out starting capture");
  EXPECT_FALSE(state.shared->running.load());

  FakeDevice mic = mic_16k(16000, 0.5f);
  auto opts = options_for(fake_host(absent(), mic));
  // The first thread is still blocked here. Assigning over a joinable std::thread ends the
  // program, and joining it would hang, since the gate opens only afterwards; the start has to let
  // it go.
  ASSERT_TRUE(start_capture(app, state, opts));
  gate->release();
  wait_delivered(mic);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the leftover time to misbehave
  EXPECT_TRUE(state.shared->running.load());
  // It drops its streams as soon as it has opened them (bounded wait: a busy machine is slow).
  for (int i = 0; i < 5000 && *loud.alive_streams != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(*loud.alive_streams, 0);

  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  const auto status = nlohmann::json::parse(*reply);
  const auto samples = wav_samples(base64_decode(status["wav_base64"].get<std::string>()).value());
  // Exactly the microphone's 16000 samples, each 16383 (0.5 * 32767 = 16383.5, truncated): neither
  // added length nor mixed-in loudness from the leftover.
  ASSERT_EQ(samples.size(), 16000u);
  for (auto s : samples) ASSERT_EQ(s, static_cast<std::int16_t>(0.5f * 32767.0f));
}

TEST(CaptureCommands, LiveCaptureEmitsChunksAndStopReturnsTheJoinedTextAndLength) {
  SttEnv env("live");
  env.use(kStrictStandIn);
  RecordingApp app;
  CaptureState state;
  FakeDevice mic;
  mic.config = {2, 48000, audio::SampleFormat::I16};
  mic.buffers = {std::vector<float>(2 * 4800, 1000.0f)};  // 0.1 s of stereo per millisecond
  mic.repeat_last = true;
  auto opts = options_for(fake_host(absent(), mic));
  ASSERT_TRUE(start_capture(app, state, opts));
  for (int i = 0; i < 5000 && app.events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  EXPECT_EQ(env.failure(), "");
  const auto status = expect_live_stop_matches_chunks(app, *reply);
  EXPECT_GT(status["seconds"].get<double>(), 0.0);
  // A live stop also leaves no handle of the chunk timer behind.
  EXPECT_FALSE(state.chunk_thread_handle.has_value());
}

TEST(CaptureCommands, LiveStopHandsBackTheAudioWhenEveryRunFailed) {
  SttEnv env("live-failed");
  // Each run fails, so the text it prints must not reach the transcript.
  env.use(printing_stand_in("no", 1));
  RecordingApp app;
  CaptureState state;
  FakeDevice mic = mic_16k(24000, 0.25f);
  auto opts = options_for(fake_host(absent(), mic));
  ASSERT_TRUE(start_capture(app, state, opts));
  wait_delivered(mic);
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  const auto status = nlohmann::json::parse(*reply);
  EXPECT_EQ(status["transcript"], "");
  EXPECT_EQ(status["sample_count"], 24000);
  EXPECT_EQ(status["seconds"], 1.5);
  const std::string wav = base64_decode(status["wav_base64"].get<std::string>()).value();
  EXPECT_EQ(wav.substr(0, 44), wav_header_16k(24000).value());
  for (auto s : wav_samples(wav)) ASSERT_EQ(s, static_cast<std::int16_t>(0.25f * 32767.0f));
  EXPECT_TRUE(app.events().empty());
}

TEST(CaptureCommands, LiveStopAfterNothingWasSaidReturnsNoTextAndNoAudio) {
  SttEnv env("live-blank");
  // The runs succeed but print only blanks, which count as no text and not as a failure, so no
  // audio is kept for the reply.
  env.use(printing_stand_in("   ", 0));
  RecordingApp app;
  CaptureState state;
  FakeDevice mic = mic_16k(16000, 0.0f);
  auto opts = options_for(fake_host(absent(), mic));
  ASSERT_TRUE(start_capture(app, state, opts));
  wait_delivered(mic);
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply);
  // seconds is the length the passes took in, 16000 / 16000 = 1.0, while sample_count describes
  // the returned WAV, which is empty.
  EXPECT_EQ(*reply, "{\"transcript\":\"\",\"wav_base64\":\"\",\"seconds\":1.0,\"sample_count\":0,\"mic_active\":true}");
}
