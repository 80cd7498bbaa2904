#pragma once
// A pool of worker threads running queued jobs in submission order. Threads start when a job finds
// none idle, up to a ceiling, and end after a while without work; with a ceiling of one the pool is
// a serial queue.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace bn {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  ~WorkerPool();  // finishes queued jobs, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. Jobs must not throw; the dispatcher wraps every job so that none does.
  void submit(std::function<void()> job);
  // Blocks until the queue is empty and no job runs.
  void wait_idle();
  // Threads alive right now.
  unsigned threads() const;

 private:
  void run(std::uint64_t id);
  void start_thread();  // with mutex_ held
  void reap();          // joins threads that have ended; without mutex_ held

  const unsigned max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_, ended_;
  std::deque<std::function<void()>> jobs_;
  unsigned busy_ = 0;     // threads running a job
  unsigned waiting_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> live_;
  std::vector<std::thread> ended_threads_;
};

}  // namespace bn
