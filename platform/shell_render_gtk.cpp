#include "platform/shell_render.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace bn::shell {
namespace {

// The few EGL entry points used, loaded at run time so the program needs no EGL to start.
using EGLDisplay = void*;
using GetDisplay = EGLDisplay (*)(void*);
using Initialize = unsigned (*)(EGLDisplay, int*, int*);
using Terminate = unsigned (*)(EGLDisplay);
using QueryString = const char* (*)(EGLDisplay, int);
using GetProcAddress = void* (*)(const char*);
using GetDriverName = const char* (*)(EGLDisplay);
constexpr int kEglExtensions = 0x3055;

bool software_driver(const char* name) {
  for (const char* soft : {"swrast", "kms_swrast", "llvmpipe", "softpipe"}) {
    if (std::strcmp(name, soft) == 0) return true;
  }
  return false;
}

bool probe() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::strcmp(forced, "0") != 0) {
    return true;
  }
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return true;
  auto get_display = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(egl, "eglInitialize"));
  auto terminate = reinterpret_cast<Terminate>(dlsym(egl, "eglTerminate"));
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  auto proc = reinterpret_cast<GetProcAddress>(dlsym(egl, "eglGetProcAddress"));
  bool software = true;
  if (get_display && initialize && terminate && query && proc) {
    void* native = nullptr;  // EGL_DEFAULT_DISPLAY
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) native = gdk_x11_display_get_xdisplay(display);
#endif
    EGLDisplay dpy = get_display(native);
    int major = 0, minor = 0;
    if (dpy && initialize(dpy, &major, &minor)) {
      const char* extensions = query(dpy, kEglExtensions);
      auto driver = reinterpret_cast<GetDriverName>(proc("eglGetDisplayDriverName"));
      if (extensions && std::strstr(extensions, "EGL_MESA_query_driver") && driver) {
        const char* name = driver(dpy);
        software = name && software_driver(name);
      } else {
        software = false;
      }
      // Released before the web view sets EGL up for itself.
      terminate(dpy);
    }
  }
  // The library stays loaded: the web view loads it again in a moment.
  return software;
}

}  // namespace

bool gl_renders_in_software() {
  static const bool software = probe();
  return software;
}

void style_select_popups() {
  // The program's only tree views are these lists; the dark variant of the theme covers the rest
  // of a popup (its frame, scroll bar) and the context menu.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  static const char kCss[] =
      "treeview.view { background-color: #141a2b; color: #e8ecf5; }"
      "treeview.view:selected, treeview.view:hover { background-color: #10b981; color: #06281d; }";
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace bn::shell
