// How the window presents itself to the desktop: under the program name and window class of the
// installed desktop entry (the bundle identifier), so a dock or task bar groups the window under
// that entry, and with the application icon, so it shows Grovekeep's own rather than a generic
// one, installed or not.
//
// Threads: the main thread, which becomes the GTK thread.
//
// Part of the window module (window_part.h).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One of the application icon's PNGs, carried in the window module (window_icons.cpp, generated
// from the 1024-pixel icon by the build).
struct EmbeddedIcon {
  int size;  // width and height in pixels
  const unsigned char* begin;
  const unsigned char* end;
};
std::span<const EmbeddedIcon> window_icons();

// Starts GTK as `app_id` (its program name, Wayland's application id and both halves of X11's
// WM_CLASS) with the embedded icons as every window's default; false when no display can be
// opened. An icon that cannot be read is told to `log` and left out.
bool start_gtk_as_application(const std::string& app_id,
                              const std::function<void(std::string_view)>& log);

}  // namespace shell
