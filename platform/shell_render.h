#pragma once

namespace bn::shell {

// Whether OpenGL on this display is drawn by the CPU (Mesa's software rasteriser: Xvfb, most
// virtual machines and remote desktops). There, the web view's GPU compositing costs whole cores for
// an animation, so the window draws without it. Asks EGL for its driver once; a display without
// EGL counts as software, a driver that does not name itself (not Mesa) as hardware.
bool gl_renders_in_software();

// The list a select opens is a GTK popup, drawn by the GTK theme rather than the page's styles:
// give it the page's dark floating surface and emerald selection.
void style_select_popups();

}  // namespace bn::shell
