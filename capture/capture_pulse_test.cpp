// End-to-end capture against a real PulseAudio daemon of the test's own, with real sound played
// into its null sinks by paplay.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/files.h"
#include "capture/capture_commands.h"
#include "capture/resample.h"
#include "capture/testing/pulse_daemon.h"
#include "capture/testing/live_stop.h"
#include "capture/testing/recording_app.h"
#include "capture/testing/stt_env.h"

using namespace bn;
using namespace bn::capture;
using namespace bn::capture::testing;

namespace {

// Order matters: tests pick entries by index, and the remap source needs micsink to exist first.
const std::vector<std::string> kSpeakersAndMic = {
    "module-null-sink sink_name=speakers",
    "module-null-sink sink_name=micsink",
    // A real source (not a monitor) whose sound is whatever is played into micsink.
    "module-remap-source source_name=mic master=micsink.monitor",
};

// Mono samples of a 16-bit PCM WAV file (the first channel), with its rate.
std::pair<std::vector<float>, std::uint32_t> read_wav(const std::string& bytes) {
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
  // Chunks start after the 12 bytes of RIFF, size and WAVE.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[pos + 4 + i]);
    if (id == "fmt ") {
      channels = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos + 10]));
      for (int i = 3; i >= 0; --i) rate = (rate << 8) | static_cast<unsigned char>(bytes[pos + 12 + i]);
    }
    // Relies on fmt having come first; otherwise the rate stays 0 and the channel count 1.
    if (id == "data") {
      std::vector<float> out;
      const std::size_t end = std::min(bytes.size(), pos + 8 + static_cast<std::size_t>(size));
      // Steps one whole frame at a time and reads its first sample: 4 bytes for stereo.
      for (std::size_t i = pos + 8; i + 1 < end; i += 2u * channels) {
        const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
        out.push_back(static_cast<float>(s) / 32768.0f);
      }
      return {out, rate};
    }
    pos += 8 + size;
  }
  // No data chunk: no samples and a rate of 0.
  return {{}, 0};
}

// Index of the first sample louder than the level, or the size when there is none, so an all-quiet
// signal still gives a usable number.
std::size_t onset(const std::vector<float>& x, float level) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > level) return i;
  }
  return x.size();
}

// The best normalised correlation of `ref` inside `x` over lags near the two onsets.
double best_correlation(const std::vector<float>& x, const std::vector<float>& ref) {
  // Lining up the onsets first keeps the search short: if x starts at 5000 and ref at 200, base is
  // 4800 and lags 4400 to 5200 are tried, 25 ms either way at 16 kHz.
  const long base = static_cast<long>(onset(x, 0.02f)) - static_cast<long>(onset(ref, 0.02f));
  double best = 0;
  for (long lag = base - 400; lag <= base + 400; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const long j = lag + static_cast<long>(i);
      // Places outside x count as silence, so a lag may hang over either end.
      const double a = (j >= 0 && j < static_cast<long>(x.size())) ? x[static_cast<std::size_t>(j)] : 0.0;
      xy += a * ref[i];
      xx += a * a;
      yy += static_cast<double>(ref[i]) * ref[i];
    }
    // Dividing by both energies removes loudness: x at half the level of ref gives 0.5 /
    // sqrt(0.25) = 1. Silence on either side would divide by zero and is skipped, leaving best as
    // it was.
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// gtest's ASSERT macros need a void function, so a failed stop is noted with EXPECT and a null
// JSON comes back.
nlohmann::json stop_json(AppHandle& app, CaptureState& state) {
  auto reply = stop_capture(app, state);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error());
  return reply ? nlohmann::json::parse(*reply) : nlohmann::json();
}

}  // namespace

TEST(PulseCapture, ADaemonWithoutDevicesHasNothingToCapture) {
  PulseDaemon daemon({}, "", "");
  ASSERT_TRUE(daemon.ready());
  SttEnv env("pulse-empty");
  RecordingApp app;
  CaptureState state;
  ::testing::internal::CaptureStderr();
  auto reply = start_capture(app, state);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no capturable audio devices");
  // A missing device is no error: open_stream returns without writing a line for it.
  EXPECT_EQ(err, "");
  EXPECT_FALSE(state.shared->running.load());
  stop_json(app, state);
}

TEST(PulseCapture, ASinkIn32BitIntegersIsUnsupportedAndTheMicStillPlays) {
  PulseDaemon daemon({"module-null-sink sink_name=speakers format=s32le rate=48000", kSpeakersAndMic[1],
                      kSpeakersAndMic[2]},
                     "speakers", "mic");
  ASSERT_TRUE(daemon.ready());
  SttEnv env("pulse-s32");
  RecordingApp app;
  CaptureState state;
  ::testing::internal::CaptureStderr();
  auto reply = start_capture(app, state);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  // The refusal comes from build_capture_stream and the prefix from open_stream. The start still
  // succeeds because the microphone's stream opened.
  EXPECT_EQ(err, "[capture] system: unsupported sample format: I32\n");
  const auto status = stop_json(app, state);
  EXPECT_EQ(status["mic_active"], true);
}

TEST(PulseCapture, AMonitorAsDefaultSourceIsNoMicrophone) {
  PulseDaemon daemon({kSpeakersAndMic[0]}, "speakers", "speakers.monitor");
  ASSERT_TRUE(daemon.ready());
  SttEnv env("pulse-monitor");
  RecordingApp app;
  CaptureState state;
  // The system stream alone is enough for the start to succeed.
  ASSERT_TRUE(start_capture(app, state));
  const auto status = stop_json(app, state);
  EXPECT_EQ(status["mic_active"], false);
}

TEST(PulseCapture, SpeechPlayedDuringABatchCaptureComesBackAsItsWav) {
  PulseDaemon daemon(kSpeakersAndMic, "speakers", "mic");
  ASSERT_TRUE(daemon.ready());
  SttEnv env("pulse-batch");
  const auto speech = env.dir / "speech.wav";
  ASSERT_TRUE(PulseDaemon::tool("espeak-ng", {"-w", speech.string(), "Meeting notes capture test, one two three."}));
  RecordingApp app;
  CaptureState state;
  ASSERT_TRUE(start_capture(app, state));
  // The start returns only after the streams play, so the beginning of the speech is not missed.
  ASSERT_TRUE(PulseDaemon::tool("paplay", {"-d", "speakers", speech.string()}));
  // Lets the tail of the sound pass through the daemon and reach the callbacks before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto status = stop_json(app, state);
  EXPECT_EQ(status["mic_active"], true);
  const std::string wav = base64_decode(status["wav_base64"].get<std::string>()).value();
  const auto n = status["sample_count"].get<std::uint64_t>();
  EXPECT_EQ(wav.size(), 44 + 2 * n);
  EXPECT_FLOAT_EQ(status["seconds"].get<float>(), static_cast<float>(n) / 16000.0f);
  auto [captured, rate] = read_wav(wav);
  ASSERT_EQ(rate, 16000u);
  auto [source, source_rate] = read_wav(read_file(speech).value());
  // espeak-ng writes at its own rate; the correlation needs both signals at 16 kHz.
  const auto reference = resample_to_16k(source, source_rate);
  // Recording began before the speech and ended after it.
  EXPECT_GE(captured.size(), reference.size());
  EXPECT_GT(best_correlation(captured, reference), 0.8);
}

TEST(PulseCapture, ALiveCaptureDeliversChunksAndStopJoinsThem) {
  PulseDaemon daemon(kSpeakersAndMic, "speakers", "mic");
  ASSERT_TRUE(daemon.ready());
  SttEnv env("pulse-live");
  env.use(kStrictStandIn);
  const auto tone = env.dir / "tone.wav";
  ASSERT_TRUE(PulseDaemon::tool("sox", {"-n", "-r", "48000", "-c", "2", tone.string(), "synth", "1.5", "sine", "440",
                                        "vol", "0.5"}));
  const auto speech = env.dir / "speech.wav";
  ASSERT_TRUE(PulseDaemon::tool("espeak-ng", {"-w", speech.string(), "Hello from the microphone."}));
  RecordingApp app;
  CaptureState state;
  CaptureOptions opts;
  opts.chunk = {std::chrono::milliseconds(10), 50};  // a pass every half second
  ASSERT_TRUE(start_capture(app, state, opts));
  // Speech goes into micsink, and so into the mic source, while the tone plays on the speakers:
  // both streams carry sound at once.
  std::thread mic([&] { PulseDaemon::tool("paplay", {"-d", "micsink", speech.string()}); });
  ASSERT_TRUE(PulseDaemon::tool("paplay", {"-d", "speakers", tone.string()}));
  mic.join();
  auto reply = stop_capture(app, state, opts);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(env.failure(), "");
  const auto status = expect_live_stop_matches_chunks(app, *reply);
  // The tone alone lasts 1.5 s, so nearly all of it must have gone through the passes.
  EXPECT_GT(status["seconds"].get<double>(), 1.4);
}
