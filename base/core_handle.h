#pragma once
// What the shell asks of the program: the mirror of AppHandle. The program (app/) implements it
// over its command dispatcher and start-up steps; the shell calls it and knows nothing more.
#include <functional>
#include <optional>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace bn {

// Answers one call. Called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

// The call's payload: the argument object, or nothing for a raw byte payload.
struct CallArgs {
  std::optional<json::Node> object;
};

class CoreHandle {
 public:
  virtual ~CoreHandle() = default;

  // The window exists and `app` reaches it from now on. Called once, before any other call below.
  virtual void attach(AppHandle& app) = 0;

  // The window is on screen: the start-up steps run (saved hotkey, speech-to-text resources).
  virtual void window_shown() = 0;

  // A command from the page. `respond` gets the answer exactly once, from any thread; an unknown
  // name is answered with its error text too.
  virtual void call(std::string_view name, CallArgs args, Responder respond) = 0;

  // The global hotkey went down (pressed) or up.
  virtual void hotkey(bool pressed) = 0;

  // Another page replaced the one that was loaded: what that page started (a capture) ends.
  virtual void page_replaced() = 0;
};

}  // namespace bn
