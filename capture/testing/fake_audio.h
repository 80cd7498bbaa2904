#pragma once
// A scripted audio host for tests of the capture thread and commands: each device can be absent,
// fail its configuration, its build or its start, and a playing stream delivers scripted buffers
// from a thread of its own (like a real backend) until it is destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"

namespace bn::capture::testing {

struct FakeDevice {
  bool present = true;
  audio::StreamConfig config{2, 48000, audio::SampleFormat::F32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Interleaved buffers delivered once after play, in order (converted to the format's type).
  std::vector<std::vector<float>> buffers;
  // After the buffers: keep delivering the last one every millisecond until the stream is dropped.
  bool repeat_last = false;
  // A pause after each scripted buffer, so a recording can span the capture thread's steps.
  std::chrono::milliseconds gap{0};
  // Set once the stream has delivered all its scripted buffers.
  std::shared_ptr<std::atomic<int>> delivered = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> alive_streams = std::make_shared<std::atomic<int>>(0);
};

class FakeStream final : public audio::Stream {
 public:
  FakeStream(FakeDevice spec, audio::DataCallback cb) : spec_(std::move(spec)), cb_(std::move(cb)) {
    ++*spec_.alive_streams;
  }
  ~FakeStream() override {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    --*spec_.alive_streams;
  }
  Status play() override {
    if (spec_.play_error) return fail(*spec_.play_error);
    feeder_ = std::thread([this] {
      for (const auto& b : spec_.buffers) {
        if (stop_) return;
        deliver(b);
        ++*spec_.delivered;
        if (spec_.gap.count() > 0) std::this_thread::sleep_for(spec_.gap);
      }
      while (spec_.repeat_last && !stop_ && !spec_.buffers.empty()) {
        deliver(spec_.buffers.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return {};
  }

 private:
  void deliver(const std::vector<float>& b) {
    if (auto* f = std::get_if<audio::F32Callback>(&cb_)) {
      (*f)(b);
    } else if (auto* i = std::get_if<audio::I16Callback>(&cb_)) {
      std::vector<std::int16_t> v(b.begin(), b.end());
      (*i)(v);
    } else if (auto* u = std::get_if<audio::U16Callback>(&cb_)) {
      std::vector<std::uint16_t> v(b.begin(), b.end());
      (*u)(v);
    }
  }

  FakeDevice spec_;
  audio::DataCallback cb_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

class FakeDeviceHandle final : public audio::Device {
 public:
  explicit FakeDeviceHandle(FakeDevice spec) : spec_(std::move(spec)) {}
  Result<audio::StreamConfig> default_config() override {
    if (spec_.config_error) return fail(*spec_.config_error);
    return spec_.config;
  }
  Result<std::unique_ptr<audio::Stream>> build_input_stream(const audio::StreamConfig&, audio::DataCallback data,
                                                            audio::ErrorCallback) override {
    if (spec_.build_error) return fail(*spec_.build_error);
    return std::unique_ptr<audio::Stream>(std::make_unique<FakeStream>(spec_, std::move(data)));
  }

 private:
  FakeDevice spec_;
};

class FakeHost final : public audio::Host {
 public:
  FakeHost(FakeDevice output, FakeDevice input) : output_(std::move(output)), input_(std::move(input)) {}
  std::unique_ptr<audio::Device> default_output_device() override {
    if (!output_.present) return nullptr;
    return std::make_unique<FakeDeviceHandle>(output_);
  }
  std::unique_ptr<audio::Device> default_input_device() override {
    if (!input_.present) return nullptr;
    return std::make_unique<FakeDeviceHandle>(input_);
  }

 private:
  FakeDevice output_;
  FakeDevice input_;
};

inline FakeDevice absent() {
  FakeDevice d;
  d.present = false;
  return d;
}

// A host factory for the capture options.
inline std::function<std::unique_ptr<audio::Host>()> fake_host(FakeDevice output, FakeDevice input) {
  return [output, input]() -> std::unique_ptr<audio::Host> { return std::make_unique<FakeHost>(output, input); };
}

// A gate that holds a factory until opened, to make a start time out.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

}  // namespace bn::capture::testing
