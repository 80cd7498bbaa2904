// The worker pool: a job that blocks holds up none queued after it while the ceiling allows, the
// ceiling is kept, and idle threads end.
#include "app/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bn {
namespace {

// A gate jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --waiting;
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkerPool, BlockedJobsHoldUpNoOtherUpToTheCeiling) {
  WorkerPool pool(21);
  Gate gate;
  for (int i = 0; i < 20; ++i) pool.submit([&] { gate.pass(); });
  gate.wait_for_waiting(20);
  std::atomic<bool> ran{false};
  std::mutex mutex;
  std::condition_variable done;
  pool.submit([&] {
    std::lock_guard lock(mutex);
    ran = true;
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ran.load(); });  // would hang if it queued behind the blocked jobs
  }
  EXPECT_EQ(pool.threads(), 21u);
  gate.release();
  pool.wait_idle();
}

TEST(WorkerPool, BeyondTheCeilingJobsWait) {
  WorkerPool pool(2);
  Gate gate;
  pool.submit([&] { gate.pass(); });
  pool.submit([&] { gate.pass(); });
  gate.wait_for_waiting(2);
  std::vector<int> order;
  std::mutex mutex;
  for (int i = 0; i < 5; ++i)
    pool.submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  EXPECT_EQ(pool.threads(), 2u);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  gate.release();
  pool.wait_idle();
  EXPECT_EQ(order.size(), 5u);
}

TEST(WorkerPool, SerialPoolKeepsOrderAndIdleThreadsEnd) {
  std::vector<int> order;
  {
    WorkerPool pool(1, std::chrono::milliseconds(20));
    for (int i = 0; i < 50; ++i) pool.submit([&, i] { order.push_back(i); });
    pool.wait_idle();
    while (pool.threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pool.submit([&] { order.push_back(50); });  // a new thread starts for new work
  }  // the destructor finishes queued work
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace bn
