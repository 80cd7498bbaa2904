#pragma once
// Calls commands through the real dispatcher without a window, for tests and benchmarks.
// Header only.
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "base/app_handle.h"
#include "capture/capture_state.h"

namespace bn::testing {

class QuietApp : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  Status register_hotkey(const std::string&) override { return {}; }
  void unregister_all_hotkeys() override {}
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  Status restart() override { throw std::logic_error("restart is not available in tests"); }
};

class DispatchHarness {
 public:
  explicit DispatchHarness(unsigned max_task_threads = Dispatcher::kMaxTaskThreads)
      : dispatcher_(app_, state_, max_task_threads) {}

  // Starts a call; `respond` gets its answer from whichever thread answers it.
  void start(std::string_view name, std::string_view args_json, Responder respond) {
    auto args = json::parse(args_json);
    if (!args) throw std::invalid_argument("bad test arguments: " + args.error().text());
    if (!dispatcher_.dispatch(name, CallArgs{std::move(*args)}, respond))
      respond(fail(Dispatcher::not_found_text(name)));
  }

  // Calls and waits for the answer.
  Reply call(std::string_view name, std::string_view args_json = "{}") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    start(name, args_json, [promise](Reply reply) { promise->set_value(std::move(reply)); });
    return answer.get();
  }

  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  QuietApp app_;
  CaptureState state_;
  Dispatcher dispatcher_;
};

}  // namespace bn::testing
