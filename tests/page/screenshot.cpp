// Photographs the X display with GTK's own root-window snapshot, saves it as
// PNG and prints which share of a rectangle has a given colour (within a
// small tolerance), so a test can tell a drawn page from an empty window.
//
// Usage: shell_screenshot OUT.png X Y WIDTH HEIGHT RRGGBB
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUT.png X Y WIDTH HEIGHT RRGGBB\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (shot == nullptr) return 1;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "cannot save: %s\n", error->message);
    return 1;
  }
  const int x0 = std::atoi(argv[2]);
  const int y0 = std::atoi(argv[3]);
  const int w = std::atoi(argv[4]);
  const int h = std::atoi(argv[5]);
  const long colour = std::strtol(argv[6], nullptr, 16);
  const int want[3] = {static_cast<int>((colour >> 16) & 0xff),
                       static_cast<int>((colour >> 8) & 0xff), static_cast<int>(colour & 0xff)};
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  long matching = 0;
  long total = 0;
  for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      bool close = true;
      for (int c = 0; c < 3; ++c) close = close && std::abs(p[c] - want[c]) <= 3;
      matching += close;
      ++total;
    }
  }
  std::printf("%.3f\n", total ? static_cast<double>(matching) / total : 0.0);
  return 0;
}
