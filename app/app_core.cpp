/*
 * Passes the shell's calls to a dispatcher that attach() makes, so attach() must run before any
 * other method here.
 */
#include "app/app_core.h"

#include "app/startup.h"

namespace bn {

void AppCore::attach(AppHandle& app) {
  app_ = &app;
  dispatcher_ = std::make_unique<Dispatcher>(app, state_);
  dispatcher_->read_notes_ahead();
}

void AppCore::window_shown() { setup_app(*app_); }

void AppCore::call(std::string_view name, CallArgs args, Responder respond) {
  // The responder is copied, not moved, so it can still answer an unknown name.
  if (!dispatcher_->dispatch(name, std::move(args), respond)) respond(fail(Dispatcher::not_found_text(name)));
}

void AppCore::hotkey(bool pressed) { on_global_shortcut(*app_, pressed); }

void AppCore::page_replaced() { dispatcher_->end_capture(); }

}  // namespace bn
