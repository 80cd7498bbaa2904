#pragma once
// The command dispatcher: 42 names, their argument decoding and where each runs.
//
// dispatch() is called on the main thread. Main-thread commands answer before it returns; the
// whole-notebook reads (list_notes, search_notes) answer later from their own serial worker, in
// call order (note files are replaced atomically, so a read beside a save sees either version); service
// commands answer later from the task pool, in completion order, each on a thread of its own (a
// hung call never holds up another); sign-in, verification and session refresh have a pool of their
// own, so they never wait for a thread behind other service calls; the capture commands answer
// later from their own serial worker, in call order. Every recognised call is answered exactly
// once, also when a handler throws.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/worker_pool.h"
#include "base/app_handle.h"
#include "base/core_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "capture/capture_state.h"

namespace bn {

enum class Runs { Main, Reads, Task, SignIn, Capture };

class Dispatcher {
 public:
  // Service calls that may be under way at once; calls beyond it wait for a free thread.
  static constexpr unsigned kMaxTaskThreads = 256;
  // Sign-in calls that may be under way at once. Only the sign-in screen and the start-up refresh
  // make them, one at a time, so this ceiling is never met by a user.
  static constexpr unsigned kMaxSignInThreads = 32;

  Dispatcher(AppHandle& app, CaptureState& state, unsigned max_task_threads = kMaxTaskThreads);
  ~Dispatcher();

  // False for an unknown name: the call is left unanswered and the caller answers
  // not_found_text(name).
  bool dispatch(std::string_view name, CallArgs args, Responder respond);

  // Reads the notes ahead of the page's first list, on the notebook reads' worker (before any
  // read the page asks for).
  void read_notes_ahead();

  // Stops a running capture on the capture commands' worker, after the calls already queued there,
  // and drops its result: the page that started it is gone.
  void end_capture();

  // Waits until no task or capture command is pending and no token key is being made (used by
  // brimnote-dispatch at end of input).
  void wait_idle();

  static std::string not_found_text(std::string_view name);
  // Where a command runs, or nothing for an unknown name.
  static std::optional<Runs> runs_of(std::string_view name);

 private:
  AppHandle& app_;
  CaptureState& state_;
  WorkerPool tasks_;
  WorkerPool signin_;
  WorkerPool reads_;
  WorkerPool capture_;
};

}  // namespace bn
