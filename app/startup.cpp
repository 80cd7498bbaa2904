#include "app/startup.h"

#include "notebook/settings.h"
#include "app/speech_resources_step.h"

namespace bn {

void setup_app(AppHandle& app) {
  register_saved_hotkey(app);
  check_speech_resources_step(app);
}

void on_global_shortcut(AppHandle& app, bool pressed) {
  if (!pressed) return;
  app.emit("toggle-listen", "null");
}

}  // namespace bn
