#pragma once
// What the core asks of the running application. The GTK shell implements it for the program;
// brimnote-dispatch implements it for tests and scripts. Every method may be called from any thread
// unless it says otherwise.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload (compact JSON text) to every window. Never blocks on
  // the main thread; a failure to deliver is ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Global hotkey service. Main thread only.
  virtual Status register_hotkey(const std::string& accelerator) = 0;
  virtual void unregister_all_hotkeys() = 0;

  // The program's resource folder, when the platform can name one.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;

  // Starts the same executable again and ends this process once the new one has started; it
  // returns only when that failed, with the reason. Main thread only.
  virtual Status restart() = 0;
};

}  // namespace bn
