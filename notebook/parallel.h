#pragma once
// Spreading per-note work over threads, as the folder scan and search do.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace bn::notebook {

// Below this many items a single thread is quicker than starting others.
inline constexpr std::size_t kItemsPerThread = 64;
inline constexpr unsigned kMaxThreads = 8;

// Runs work(i) for i in [0, n), spread over threads when n is large enough.
template <class Work>
void parallel_for(std::size_t n, Work work) {
  const unsigned hw = std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(hw, n / kItemsPerThread));
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    constexpr std::size_t kBatch = 16;
    for (;;) {
      const std::size_t begin = next.fetch_add(kBatch);
      if (begin >= n) return;
      for (std::size_t i = begin; i < std::min(n, begin + kBatch); ++i) work(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one finish the work.
  }
  run();
  for (auto& t : pool) t.join();
}

}  // namespace bn::notebook
