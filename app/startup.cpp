#include "app/startup.h"

#include "notebook/settings.h"
#include "capture/resources.h"

namespace bn {

void setup_app(AppHandle& app) {
  register_saved_hotkey(app);
  check_speech_resources(app);
}

void on_global_shortcut(AppHandle& app, bool pressed) {
  if (!pressed) return;
  app.emit("toggle-listen", "null");
}

}  // namespace bn
