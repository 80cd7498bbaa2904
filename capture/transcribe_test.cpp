/*
 * Feeds constant samples into the two capture buffers, runs passes over them and checks the
 * transcript, the emitted events, the counted length and the audio kept for the stop. Scripts
 * stand in for the speech-to-text program; the strict one answers "samples N" for the N samples it
 * was given, so an expected text also proves the mixed length. The pass tests call transcribe_pass
 * directly, while the timer test reaches it through chunk_timer on a second thread and has to wait
 * for events between its steps.
 */
#include "capture/transcribe.h"

#include <thread>

#include <gtest/gtest.h>

#include "capture/testing/recording_app.h"
#include "capture/testing/stt_env.h"

using namespace bn;
using namespace bn::capture;
using namespace bn::capture::testing;

namespace {

// Appends under the slot's lock because the timer thread may be taking the same buffer. The rate
// is one value for the whole slot, so feeds between two passes must agree on it.
void feed(StreamSlot& slot, std::size_t n, std::uint32_t rate, float value = 0.25f) {
  std::lock_guard lock(slot.mutex);
  slot.rate = rate;
  slot.samples.append(std::vector<float>(n, value));
}

using Events = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(TranscribePass, NeedsHalfASecondInTheLongerStreamAndKeepsShorterPassesForTheStop) {
  SttEnv env("pass-threshold");
  env.use(kStrictStandIn);
  RecordingApp app;
  CaptureShared shared;
  // 23998 samples at 48 kHz resample to 7999.
  feed(shared.system, 23998, 48000);
  // The longer stream alone decides: these 100 samples do not lift 7999 to the 8000 a pass needs.
  feed(shared.mic, 100, 16000);
  transcribe_pass(shared, app);
  EXPECT_EQ(env.runs(), 0);
  EXPECT_TRUE(shared.system.samples.empty());
  EXPECT_TRUE(shared.mic.samples.empty());
  // A short pass still empties the buffers and counts towards the length; the kept audio takes two
  // bytes a sample.
  EXPECT_EQ(shared.pass_samples.load(), 7999u);
  EXPECT_EQ(shared.unrecognised.size(), 2 * 7999u);  // the program never heard it
  EXPECT_TRUE(app.events().empty());

  // Exactly the minimum, so the program runs. It hears 8000 samples, not 15999: audio kept from
  // the short pass is not put in front of the next one.
  feed(shared.mic, 8000, 16000);
  transcribe_pass(shared, app);
  EXPECT_EQ(env.failure(), "");
  EXPECT_EQ(env.runs(), 1);
  EXPECT_EQ(shared.transcript, "samples 8000");
  EXPECT_EQ(app.events(), (Events{{"transcript-chunk", "\"samples 8000\""}}));
}

TEST(TranscribePass, LaterChunksJoinAfterExactlyOneSpace) {
  SttEnv env("pass-join");
  env.use(kStrictStandIn);
  RecordingApp app;
  CaptureShared shared;
  feed(shared.mic, 8000, 16000);
  transcribe_pass(shared, app);
  feed(shared.system, 27000, 48000);  // 9000 at 16 kHz, mixed with nothing
  transcribe_pass(shared, app);
  EXPECT_EQ(shared.transcript, "samples 8000 samples 9000");
  // Each event carries its chunk without the joining space, which exists only in the transcript.
  EXPECT_EQ(app.events(), (Events{{"transcript-chunk", "\"samples 8000\""}, {"transcript-chunk", "\"samples 9000\""}}));
  EXPECT_EQ(shared.pass_samples.load(), 17000u);
}

TEST(TranscribePass, ATextNeedingEscapesIsSentAsAJsonString) {
  SttEnv env("pass-escape");
  env.use(printing_stand_in("say \"hi\"\\\\there\\n", 0));
  RecordingApp app;
  CaptureShared shared;
  feed(shared.mic, 8000, 16000);
  transcribe_pass(shared, app);
  EXPECT_EQ(app.events(), (Events{{"transcript-chunk", "\"say \\\"hi\\\"\\\\there\""}}));
}

TEST(TranscribePass, AFailedRunKeepsItsAudioAndABlankOneDoesNot) {
  SttEnv env("pass-failed");
  RecordingApp app;
  CaptureShared shared;
  env.use(printing_stand_in("text", 1));
  feed(shared.mic, 8000, 16000, 0.5f);
  transcribe_pass(shared, app);
  EXPECT_EQ(shared.unrecognised.size(), 16000u);
  // Kept samples are stored low byte first.
  EXPECT_EQ(static_cast<unsigned char>(shared.unrecognised[0]), 0xFF);  // 16383 = 0x3FFF
  EXPECT_EQ(static_cast<unsigned char>(shared.unrecognised[1]), 0x3F);
  env.use(printing_stand_in("  \\n", 0));
  feed(shared.mic, 8000, 16000);
  transcribe_pass(shared, app);
  // Still the first pass's 16000 bytes: a blank answer means the program heard the audio, so the
  // second 8000 samples are dropped.
  EXPECT_EQ(shared.unrecognised.size(), 16000u);
  EXPECT_EQ(shared.transcript, "");
  EXPECT_TRUE(app.events().empty());
}

// When nothing is recognised, the stop hands back the audio the program never heard: it must cover
// every sample the reported length counts, short passes included.
TEST(TranscribePass, AudioKeptForTheStopMatchesTheCountedLength) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, int>> passes;  // samples at 16 kHz, exit code of the program
  };
  // Exit code 0 in the first case shows that 4000 samples are kept for being too few, not for a
  // failed run. The second case counts 8000 + 12000 + 300 = 20300 samples and so must keep 40600
  // bytes.
  const std::vector<Case> cases = {
      {"one short pass", {{4000, 0}}},
      {"failed runs and a short last pass", {{8000, 1}, {12000, 1}, {300, 1}}},
      {"a short pass between failed runs", {{9000, 1}, {7999, 1}, {8000, 1}}},
      {"an empty last pass", {{8000, 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SttEnv env("pass-kept");
    RecordingApp app;
    CaptureShared shared;
    for (const auto& [samples, exit_code] : c.passes) {
      env.use(printing_stand_in("text", exit_code));
      if (samples > 0) feed(shared.mic, samples, 16000);
      transcribe_pass(shared, app);
    }
    EXPECT_EQ(shared.transcript, "");
    EXPECT_EQ(shared.unrecognised.size(), 2 * shared.pass_samples.load());
  }
}

TEST(ChunkTimer, RunsPassesWhileTheCaptureRunsAndNoneAfter) {
  SttEnv env("chunk-timer");
  env.use(kStrictStandIn);
  RecordingApp app;
  auto shared = std::make_shared<CaptureShared>();
  // Nothing here sets the flag, so the test relies on a new CaptureRun starting as running.
  auto run = std::make_shared<CaptureRun>();
  feed(shared->mic, 8000, 16000);
  std::thread timer(chunk_timer, shared, run, std::ref(app), ChunkTiming{std::chrono::milliseconds(1), 5},
                    WhisperLimits{});
  // Keeps the two feeds apart; taken together they would give one chunk of 20000. The bound turns
  // a timer that emits nothing into a failed check instead of a hang.
  for (int i = 0; i < 5000 && app.events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  feed(shared->mic, 12000, 16000);
  for (int i = 0; i < 5000 && app.events().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Cleared only after the second event, since a timer that sees false skips its pass.
  run->running.store(false);
  timer.join();
  EXPECT_EQ(app.events(), (Events{{"transcript-chunk", "\"samples 8000\""}, {"transcript-chunk", "\"samples 12000\""}}));
  // Audio left when the flag clears is the stop's to transcribe, not the timer's.
  feed(shared->mic, 9000, 16000);
  // The flag is already false, so the body returns at its first check and the 9000 samples stay
  // put.
  std::thread again(chunk_timer, shared, run, std::ref(app), ChunkTiming{std::chrono::milliseconds(1), 5},
                    WhisperLimits{});
  again.join();
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(shared->mic.samples.size(), 9000u);
}
