#include "shell/window_identity.h"

#include <gtk/gtk.h>

#include <string>

namespace shell {
namespace {

void set_default_icons(const std::function<void(std::string_view)>& log) {
  GList* icons = nullptr;
  for (const EmbeddedIcon& icon : window_icons()) {
    GInputStream* stream = g_memory_input_stream_new_from_data(
        icon.begin, static_cast<gssize>(icon.end - icon.begin), nullptr);
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (image == nullptr) {
      if (log)
        log("the " + std::to_string(icon.size) + "-pixel icon could not be read: " +
            (error != nullptr ? error->message : "unknown error"));
      g_clear_error(&error);
      continue;
    }
    icons = g_list_append(icons, image);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

bool start_gtk_as_application(const std::string& app_id,
                              const std::function<void(std::string_view)>& log) {
  g_set_prgname(app_id.c_str());
  // GTK would make the class the program name with a capital first letter. Its own --class
  // option, given before the display opens, also names the hidden leader window it opens then.
  std::string class_option = "--class=" + app_id;
  char program[] = "grovekeep";
  char* args[] = {program, class_option.data(), nullptr};
  char** argv = args;
  int argc = 2;
  if (!gtk_init_check(&argc, &argv)) return false;
  set_default_icons(log);
  return true;
}

}  // namespace shell
