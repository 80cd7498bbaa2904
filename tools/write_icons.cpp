// Writes the program's icon set for the desktop's icon theme: write_icons MARK.svg DIR SIZE...
// makes DIR/SIZExSIZE.png for each size, rendered from the brand mark that the window and the page
// also show, so there is one drawing to change.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: write_icons MARK.svg DIR SIZE...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 16 || n > 1024) {
      std::fprintf(stderr, "write_icons: size %s is not between 16 and 1024\n", argv[i]);
      return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(argv[1], n, n, &error);
    if (!image) {
      std::fprintf(stderr, "write_icons: cannot render %s: %s\n", argv[1], error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return 1;
    }
    const std::string path = std::string(argv[2]) + "/" + std::to_string(n) + "x" + std::to_string(n) + ".png";
    const bool ok = gdk_pixbuf_get_width(image) == n && gdk_pixbuf_get_height(image) == n &&
                    gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!ok) {
      std::fprintf(stderr, "write_icons: cannot write %s: %s\n", path.c_str(),
                   error ? error->message : "the mark is not square");
      if (error) g_error_free(error);
      return 1;
    }
  }
  return 0;
}
