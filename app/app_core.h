#pragma once
// The program as the shell sees it: the command dispatcher and the start-up steps behind the
// shell's CoreHandle. Main thread only, as the shell calls it.
#include <memory>

#include "app/dispatch.h"
#include "base/core_handle.h"
#include "capture/capture_state.h"

namespace bn {

class AppCore final : public CoreHandle {
 public:
  explicit AppCore(CaptureState& state) : state_(state) {}

  // Makes the dispatcher and starts reading the notes, so the page's first list finds them read.
  void attach(AppHandle& app) override;
  void window_shown() override;
  void call(std::string_view name, CallArgs args, Responder respond) override;
  void hotkey(bool pressed) override;
  void page_replaced() override;

 private:
  CaptureState& state_;
  AppHandle* app_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace bn
