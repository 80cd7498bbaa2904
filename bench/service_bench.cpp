// Service calls through the real dispatcher against the loopback stand-in: 100 calls issued at
// once all complete, one reply held back for 2 s does not delay the others, and one call made
// while 20 others are held back answers in its normal time.
//
// Counters per run (milliseconds from the moment all 100 calls were issued):
//   fast_median, fast_max  the 99 (or 100) quick calls
//   slow                   the held-back call (time_projects, delayed 2000 ms by the stand-in)
//   answered, failed       how many calls were answered, and how many of them with an error
//   one_call              BM_OneCall: a single quick call (timer_current) on its own
//   one_call_behind_20    BM_OneCallBehindTwentyHeld: the same call made while 20 held-back calls
//                         are under way (and, for reference, the same with a fixed pool of eight
//                         threads, as service calls ran before)
// The "ratio" lines printed at the end compare fast_max with and without the slow call, and the
// single call with and without 20 held-back calls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/testing/dispatch_harness.h"
#include "service/standin_process.h"
#include "service/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using bn::testing::DispatchHarness;
using bn::testing::StandinProcess;
using bn::testing::TempHome;

struct World {
  TempHome home;
  StandinProcess standin{BRIMNOTE_STANDIN_PATH, {"--delay", "/time/projects=2000"}};
  DispatchHarness dispatch;
  DispatchHarness pool_of_8{8};  // reference: service calls on a fixed pool of eight threads

  World() {
    ::setenv("BRIMNOTE_API_BASE", standin.base().c_str(), 1);
    const std::string email = "bench@acme.io";
    (void)dispatch.call("brimnote_send_code", R"({"email":")" + email + R"("})");
    auto verified =
        dispatch.call("brimnote_verify", R"({"email":")" + email + R"(","code":")" + standin.code_for(email) + R"("})");
    if (!verified) std::fprintf(stderr, "sign-in failed: %s\n", verified.error().c_str());
  }
};

std::unique_ptr<World> the_world;

World& world() {
  if (!the_world) the_world = std::make_unique<World>();
  return *the_world;
}

struct Run {
  std::vector<double> fast_ms;
  double slow_ms = 0;
  int answered = 0, failed = 0;
};

// Issues 100 calls at once; with `slow`, one of them is the held-back path.
Run issue_100(bool slow) {
  static const std::pair<const char*, const char*> quick[] = {
      {"fuse_notes", R"({"scratch":"budget agreed","transcript":"we agreed the budget for the rollout"})"},
      {"qv_entities", "{}"},
      {"list_templates", "{}"},
      {"timer_current", "{}"},
      {"extract_entities", R"({"scratch":"TODO: call dana@harbour.io","transcript":"$5000 deal","notes":""})"},
  };
  Run run;
  std::mutex mutex;
  std::condition_variable done;
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    const bool is_slow = slow && i == 0;
    const auto& [name, args] = is_slow ? std::pair<const char*, const char*>{"time_projects", "{}"} : quick[i % 5];
    world().dispatch.start(name, args, [&, is_slow](bn::Reply reply) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::lock_guard lock(mutex);
      (is_slow ? run.slow_ms : run.fast_ms.emplace_back()) = ms;
      ++run.answered;
      if (!reply) ++run.failed;
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return run.answered == 100; });
  return run;
}

double fast_max_without_slow = 0, fast_max_with_slow = 0;

// Worst values over every iteration: the median of the quick calls, the slowest quick call, the
// held-back call, the fewest answered and the most failed.
void measure(benchmark::State& state, bool slow, double& fast_max_out) {
  double median = 0, fast_max = 0, slow_ms = 0;
  int answered = 100, failed = 0;
  for (auto _ : state) {
    Run run = issue_100(slow);
    std::sort(run.fast_ms.begin(), run.fast_ms.end());
    median = std::max(median, run.fast_ms[run.fast_ms.size() / 2]);
    fast_max = std::max(fast_max, run.fast_ms.back());
    slow_ms = std::max(slow_ms, run.slow_ms);
    answered = std::min(answered, run.answered);
    failed = std::max(failed, run.failed);
  }
  state.counters["fast_median"] = median;
  state.counters["fast_max"] = fast_max;
  state.counters["slow"] = slow_ms;
  state.counters["answered"] = answered;
  state.counters["failed"] = failed;
  fast_max_out = std::max(fast_max_out, fast_max);
}

void BM_HundredCalls(benchmark::State& state) { measure(state, false, fast_max_without_slow); }

void BM_HundredCallsOneSlow(benchmark::State& state) { measure(state, true, fast_max_with_slow); }

double one_call_alone = 0, one_call_behind_held = 0;

double time_one_call(DispatchHarness& dispatch) {
  const auto start = Clock::now();
  auto reply = dispatch.call("timer_current", "{}");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!reply) std::fprintf(stderr, "timer_current failed: %s\n", reply.error().c_str());
  return ms;
}

// Median of the single call's time over the iterations.
void report_one_call(benchmark::State& state, std::vector<double>& times, const char* counter, double& out) {
  std::sort(times.begin(), times.end());
  out = times[times.size() / 2];
  state.counters[counter] = out;
}

void BM_OneCall(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) times.push_back(time_one_call(world().dispatch));
  report_one_call(state, times, "one_call", one_call_alone);
}

void one_call_behind_twenty(benchmark::State& state, DispatchHarness& dispatch, const char* counter, double& out) {
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    std::mutex mutex;
    std::condition_variable done;
    int held_answered = 0;
    for (int i = 0; i < 20; ++i)
      dispatch.start("time_projects", "{}", [&](bn::Reply) {
        std::lock_guard lock(mutex);
        ++held_answered;
        done.notify_all();
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the 20 reach the stand-in
    state.ResumeTiming();
    times.push_back(time_one_call(dispatch));
    state.PauseTiming();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return held_answered == 20; });
    state.ResumeTiming();
  }
  report_one_call(state, times, counter, out);
}

void BM_OneCallBehindTwentyHeld(benchmark::State& state) {
  one_call_behind_twenty(state, world().dispatch, "one_call_behind_20", one_call_behind_held);
}

double one_call_behind_held_pool_of_8 = 0;

void BM_OneCallBehindTwentyHeldPoolOf8(benchmark::State& state) {
  one_call_behind_twenty(state, world().pool_of_8, "one_call_behind_20", one_call_behind_held_pool_of_8);
}

BENCHMARK(BM_OneCall)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneCallBehindTwentyHeld)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneCallBehindTwentyHeldPoolOf8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HundredCalls)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HundredCallsOneSlow)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (fast_max_without_slow > 0 && fast_max_with_slow > 0)
    std::printf("ratio fast_max with one 2 s call / without: %.2f (%.1f ms / %.1f ms)\n",
                fast_max_with_slow / fast_max_without_slow, fast_max_with_slow, fast_max_without_slow);
  if (one_call_alone > 0 && one_call_behind_held > 0)
    std::printf("ratio one call behind 20 held-back calls / alone: %.2f (%.2f ms / %.2f ms)\n",
                one_call_behind_held / one_call_alone, one_call_behind_held, one_call_alone);
  if (one_call_alone > 0 && one_call_behind_held_pool_of_8 > 0)
    std::printf("reference, a fixed pool of 8 threads: %.2f (%.2f ms / %.2f ms)\n",
                one_call_behind_held_pool_of_8 / one_call_alone, one_call_behind_held_pool_of_8, one_call_alone);
  benchmark::Shutdown();
  the_world.reset();  // stops the stand-in
  return 0;
}
