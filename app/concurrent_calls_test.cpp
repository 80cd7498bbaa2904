// Service calls run any number at once: calls the service holds back take no capacity from another
// call. Through the real dispatcher against a loopback server that answers on a thread per
// connection and holds every request for one path until the test lets it go.
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/dispatch_harness.h"
#include "app/testing/holding_server.h"
#include "service/auth_store.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::DispatchHarness;
using bn::testing::HoldingServer;
using bn::testing::TempHome;

TEST(ConcurrentCalls, TwentyHeldCallsDoNotDelayAnother) {
  TempHome home;
  HoldingServer server("/time/projects");
  ::setenv("BRIMNOTE_API_BASE", server.base().c_str(), 1);
  AuthState state;
  state.accounts.push_back(Account{"ann@x", "tok", "org", {}});
  save_auth(state);

  DispatchHarness dispatch;
  constexpr int kHeld = 20;
  std::mutex mutex;
  std::condition_variable answered_cv;
  std::vector<Reply> held_answers;
  for (int i = 0; i < kHeld; ++i)
    dispatch.start("time_projects", "{}", [&](Reply reply) {
      std::lock_guard lock(mutex);
      held_answers.push_back(std::move(reply));
      answered_cv.notify_all();
    });
  // Every held call reached the service at the same time: none waits for a free thread.
  ASSERT_TRUE(server.wait_held(kHeld)) << "not all held calls were under way at once";

  // Another call answers while all twenty are still held; they are let go only after it.
  EXPECT_EQ(dispatch.call("timer_current"), Reply(R"({"running":false})"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(held_answers.empty());
  }
  server.release();
  std::unique_lock lock(mutex);
  answered_cv.wait(lock, [&] { return held_answers.size() == kHeld; });
  for (const auto& reply : held_answers) EXPECT_EQ(reply, Reply(R"(["held"])"));
}

}  // namespace
}  // namespace bn::service
