// Build-time tool: the application icon at the sizes the desktop asks for, made from the one large
// icon, so the window's icons and the installed ones never drift from it.
//
// Usage: gk_scale_icon <source .png> <output folder> <size>...
// Writes <output folder>/<size>x<size>.png for each size; exits non-zero, saying why, when the
// source cannot be read or an icon cannot be written.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int fail(std::string_view what, GError* error) {
  std::cerr << "gk_scale_icon: " << what << ": " << (error != nullptr ? error->message : "")
            << "\n";
  if (error != nullptr) g_error_free(error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: gk_scale_icon <source .png> <output folder> <size>...\n";
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == nullptr) return fail(std::string("cannot read ") + argv[1], error);
  const std::filesystem::path folder = argv[2];
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  for (int i = 3; i < argc; ++i) {
    const std::string_view text = argv[i];
    int size = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size() || size <= 0) {
      std::cerr << "gk_scale_icon: not a size: " << text << "\n";
      return 2;
    }
    // HYPER filters over every source pixel a target pixel covers, which a 32-pixel icon made
    // from 1024 pixels needs to stay smooth rather than pick one pixel in 32.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    const std::filesystem::path out =
        folder / (std::string(text) + "x" + std::string(text) + ".png");
    if (scaled == nullptr || !gdk_pixbuf_save(scaled, out.c_str(), "png", &error, nullptr))
      return fail("cannot write " + out.string(), error);
    g_object_unref(scaled);
  }
  g_object_unref(source);
  return 0;
}
