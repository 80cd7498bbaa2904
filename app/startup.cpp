/*
 * Runs the start-up steps in order, sweeping leftovers through the subsystems that made them, and
 * turns hotkey presses into events.
 */
#include "app/startup.h"

#include "capture/resources.h"
#include "capture/whisper_runner.h"
#include "notebook/data_dir.h"
#include "notebook/leftovers.h"
#include "notebook/settings.h"
#include "platform/token_vault.h"

namespace bn {

void setup_app(AppHandle& app) {
  register_saved_hotkey(app);
  sweep_leftovers();
  check_speech_resources(app);
}

void sweep_leftovers() {
  notebook::sweep_save_leftovers();
  capture::sweep_stale_wavs();
  sweep_download_leftovers(app_data_dir());
  platform::sweep_token_key_leftovers();
}

void on_global_shortcut(AppHandle& app, bool pressed) {
  if (!pressed) return;
  // The event carries no data, so its payload is JSON null.
  app.emit("toggle-listen", "null");
}

}  // namespace bn
