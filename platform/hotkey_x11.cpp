/*
 * Turns accelerator texts into passive X11 key grabs and reports presses and releases of the
 * grabbed keys through one callback. Registering resolves the text to a keycode and a modifier
 * mask, grabs that pair on the root window and records it in a list. A GDK event filter, installed
 * with the first successful grab, looks events up in that list and keeps a down flag for each
 * entry. The filter holds a raw pointer to the shared state, so it has to be removed before that
 * state is deleted.
 */
#include "platform/hotkey_x11.h"

#include <vector>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib defines it as a macro; ours is bn::Status

#include "platform/accelerator.h"

namespace bn::shell {

struct X11Hotkeys::Impl {
  std::function<void(bool)> on_event;
  struct Grab {
    KeyCode keycode;
    // Holds no lock bits: those are added when grabbing and masked out again when an event is
    // compared.
    unsigned mods;
    bool down = false;
  };
  std::vector<Grab> grabs;
  bool filter_installed = false;

  // Null when there is no default display or it is not an X11 one (Wayland, for example); callers
  // must test for that before any Xlib call.
  static Display* display() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gd);
  }

  // The key that types `acc`'s key on this keyboard. A character found only on the shifted level
  // (on a US keyboard "?" is Shift+slash) sets `needs_shift`: "Alt+?" means the keys that type it.
  static KeyCode keycode_of(Display* dpy, const Accelerator& acc, bool& needs_shift) {
    needs_shift = false;
    if (acc.character == 0) {
      const KeySym sym = XStringToKeysym(acc.keysym.c_str());
      // A keycode of 0 means "not on this keyboard", both for an unknown key name and for a keysym
      // that no key carries.
      return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    }
    // Keyboards may list a character under its legacy keysym (Cyrillic_a) or its Unicode one.
    const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(acc.character));
    std::vector<KeySym> candidates = {keyval};
    // Keysyms for Unicode characters are 0x01000000 plus the code point: U+0430 gives 0x01000430.
    // It is tried second, and only if GDK's answer was a different one.
    if (const KeySym unicode = 0x01000000u | acc.character; unicode != keyval) candidates.push_back(unicode);
    const guint upper = gdk_keyval_to_upper(keyval);
    const bool letter = upper != keyval;
    if (letter) candidates.push_back(upper);
    for (const KeySym sym : candidates) {
      const KeyCode code = XKeysymToKeycode(dpy, sym);
      if (!code) continue;
      // Level 0 is the plain key and level 1 the shifted one. For "?" on a US keyboard the code is
      // that of the slash key, level 0 is slash and level 1 is question, so Shift is needed. A
      // letter with a separate upper case skips this, so "a" does not ask for Shift.
      if (!letter && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym)
        needs_shift = true;
      return code;
    }
    return 0;
  }

  // Caps Lock and Num Lock must not stop the hotkey: grab every combination of them.
  static std::vector<unsigned> lock_variants(Display* dpy) {
    unsigned num_lock = 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    const KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
    // The map has eight rows of max_keypermod keycodes, one row for each modifier bit. Num Lock
    // found in row 4 gives 1 << 4 = 16 (Mod2Mask), and the variants are then 0, 2, 16 and 18.
    for (int m = 0; m < 8 && map; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (nl && map->modifiermap[m * map->max_keypermod + k] == nl) num_lock = 1u << m;
    if (map) XFreeModifiermap(map);
    std::vector<unsigned> out = {0, LockMask};
    if (num_lock) {
      out.push_back(num_lock);
      out.push_back(num_lock | LockMask);
    }
    return out;
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Drops Caps Lock and Num Lock from the state, so a press through one of the lock variants
    // still equals the stored mods.
    const unsigned relevant = ev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (auto& g : self->grabs) {
      if (g.keycode != ev->xkey.keycode || (ev->type == KeyPress && g.mods != relevant)) continue;
      if (ev->type == KeyPress) {
        if (g.down) return GDK_FILTER_REMOVE;  // auto-repeat
        g.down = true;
        self->on_event(true);
      } else {
        if (!g.down) return GDK_FILTER_REMOVE;
        g.down = false;
        self->on_event(false);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
};

X11Hotkeys::X11Hotkeys(std::function<void(bool)> on_event) : impl_(new Impl{std::move(on_event), {}, false}) {}

// The filter is taken out before the delete, since GDK would otherwise call it with a dangling
// pointer.
X11Hotkeys::~X11Hotkeys() {
  unregister_all();
  if (impl_->filter_installed) gdk_window_remove_filter(nullptr, &Impl::filter, impl_);
  delete impl_;
}

Status X11Hotkeys::register_accelerator(const std::string& accelerator) {
  Display* dpy = Impl::display();
  if (!dpy) return fail("global hotkeys need an X11 session; this display does not allow them");
  auto acc = parse_accelerator(accelerator);
  if (!acc) return fail(acc.error());
  bool needs_shift = false;
  const KeyCode code = Impl::keycode_of(dpy, *acc, needs_shift);
  if (!code) return fail("the key of \"" + accelerator + "\" is not on this keyboard");
  // A character that needs Shift and an explicit Shift set the same bit, so two spellings of one
  // combination meet in the duplicate check below.
  unsigned mods = needs_shift ? ShiftMask : 0;
  if (acc->ctrl) mods |= ControlMask;
  if (acc->alt) mods |= Mod1Mask;
  if (acc->shift) mods |= ShiftMask;
  if (acc->super) mods |= Mod4Mask;
  for (const auto& g : impl_->grabs)
    if (g.keycode == code && g.mods == mods) return fail("\"" + accelerator + "\" is already registered");

  // Holding a key must not repeat presses; the server then sends no release between repeats.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  const Window root = DefaultRootWindow(dpy);
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (unsigned variant : Impl::lock_variants(dpy)) XGrabKey(dpy, code, mods | variant, root, False, GrabModeAsync, GrabModeAsync);
  // Grab errors arrive asynchronously. The sync brings them in while the trap is still set;
  // without it the pop could miss a refusal.
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(gd) != 0) {
    gdk_x11_display_error_trap_push(gd);
    // Some variants may have been granted before one was refused, so all are released again and a
    // failed registration leaves no partial grab.
    for (unsigned variant : Impl::lock_variants(dpy)) XUngrabKey(dpy, code, mods | variant, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    return fail("\"" + accelerator + "\" is held by another program");
  }
  if (!impl_->filter_installed) {
    // A null window makes the filter see events of all windows, which it needs because the grabs
    // sit on the root window.
    gdk_window_add_filter(nullptr, &Impl::filter, impl_);
    impl_->filter_installed = true;
  }
  impl_->grabs.push_back({code, mods, false});
  return {};
}

// Gives back the grabs but leaves the filter installed, so a later registration reuses it; with an
// empty list the filter passes events on.
void X11Hotkeys::unregister_all() {
  Display* dpy = Impl::display();
  if (!dpy) {
    impl_->grabs.clear();
    return;
  }
  const Window root = DefaultRootWindow(dpy);
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (const auto& g : impl_->grabs)
    for (unsigned variant : Impl::lock_variants(dpy)) XUngrabKey(dpy, g.keycode, g.mods | variant, root);
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(gd);
  impl_->grabs.clear();
}

}  // namespace bn::shell
