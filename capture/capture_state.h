#pragma once
// The managed capture state, shared by the capture commands, the capture thread, the audio
// callbacks and the chunk timer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bn {

struct CaptureState {
  std::atomic<bool> running{false};
  std::mutex system_mutex;
  std::vector<float> system_samples;
  std::uint32_t system_rate = 0;
  std::mutex mic_mutex;
  std::vector<float> mic_samples;
  std::uint32_t mic_rate = 0;
  std::atomic<bool> mic_active{false};
  std::mutex transcript_mutex;
  std::string transcript;
  std::mutex capture_thread_mutex;
  std::optional<std::thread> capture_thread_handle;
  std::mutex chunk_thread_mutex;
  std::optional<std::thread> chunk_thread_handle;
};

}  // namespace bn
