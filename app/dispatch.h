#pragma once
// The command dispatcher: 42 names, their argument decoding and where each runs.
//
// dispatch() is called on the main thread. Main-thread commands answer before it returns; service
// commands answer later from the worker pool, in completion order; the capture commands answer
// later from their own serial worker, in call order. Every recognised call is answered exactly
// once, also when a handler throws.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "app/worker_pool.h"
#include "base/json.h"
#include "base/result.h"
#include "capture/capture_state.h"

namespace bn {

// Answers one call. Called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

enum class Runs { Main, Task, Capture };

// The call's payload: the argument object, or nothing for a raw byte payload.
struct CallArgs {
  std::optional<json::Node> object;
};

class Dispatcher {
 public:
  Dispatcher(AppHandle& app, CaptureState& state, unsigned task_threads = 8);
  ~Dispatcher();

  // False for an unknown name: the call is left unanswered and the caller answers
  // not_found_text(name).
  bool dispatch(std::string_view name, CallArgs args, Responder respond);

  // Waits until no task or capture command is pending (used by brimnote-dispatch at end of input).
  void wait_idle();

  static std::string not_found_text(std::string_view name);
  // Where a command runs, or nothing for an unknown name.
  static std::optional<Runs> runs_of(std::string_view name);

 private:
  AppHandle& app_;
  CaptureState& state_;
  WorkerPool tasks_;
  WorkerPool capture_;
};

}  // namespace bn
