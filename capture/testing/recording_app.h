/*
 * Keeps emitted events in arrival order behind a mutex and hands out a copy, so a test can read
 * them while another thread still emits.
 */
#pragma once
// An application handle that records the events it is asked to emit.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"

namespace bn::capture::testing {

class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    // The name is copied because a view may not outlive the call.
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  Status register_hotkey(const std::string&) override { return {}; }
  void unregister_all_hotkeys() override {}
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  // Ends the whole test process if reached.
  Status restart() override { std::abort(); }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace bn::capture::testing
