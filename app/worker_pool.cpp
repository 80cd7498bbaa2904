#include "app/worker_pool.h"

#include <system_error>

namespace bn {

WorkerPool::WorkerPool(unsigned max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(lock, [this] { return live_.empty(); });
    ended.swap(ended_threads_);
  }
  for (auto& t : ended) t.join();
}

void WorkerPool::start_thread() {
  const std::uint64_t id = next_id_++;
  live_.emplace(id, std::thread([this, id] { run(id); }));
}

void WorkerPool::reap() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_threads_);
  }
  for (auto& t : ended) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  reap();
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every queued job beyond the idle threads gets a thread of its own while the ceiling allows, so
  // a job that blocks for minutes never holds up one queued after it.
  if (waiting_ < jobs_.size() && live_.size() < max_threads_) {
    try {
      start_thread();
    } catch (const std::system_error&) {
      if (live_.empty()) {  // nobody would ever run it
        jobs_.pop_back();
        throw;
      }
    }
  }
  wake_.notify_one();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

unsigned WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(live_.size());
}

void WorkerPool::run(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    const bool woke = wake_.wait_for(lock, idle_exit_, [this] { return stopping_ || !jobs_.empty(); });
    --waiting_;
    if (jobs_.empty()) {
      if (stopping_ || !woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds is released outside the lock
    lock.lock();
    --busy_;
    if (jobs_.empty() && busy_ == 0) idle_.notify_all();
  }
  // Hand this thread's handle to whoever joins next; it returns right after.
  auto self = live_.find(id);
  ended_threads_.push_back(std::move(self->second));
  live_.erase(self);
  ended_.notify_all();
}

}  // namespace bn
