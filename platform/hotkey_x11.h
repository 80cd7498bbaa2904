#pragma once
// The global hotkey on X11: a passive key grab on the root window, with the lock-key variants, and
// a filter that turns grabbed key presses into callbacks. Main thread only.
#include <functional>
#include <string>

#include "base/result.h"

namespace bn::shell {

class X11Hotkeys {
 public:
  // `on_event(pressed)` runs on the main thread for every press and release of a held accelerator;
  // auto-repeat produces no further presses.
  explicit X11Hotkeys(std::function<void(bool pressed)> on_event);
  ~X11Hotkeys();
  Status register_accelerator(const std::string& accelerator);
  void unregister_all();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace bn::shell
