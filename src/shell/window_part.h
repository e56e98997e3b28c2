// The window as a part of its own: the GTK window with its WebKitGTK view lives in a module
// (grovekeep-window.so, whose bytes the executable carries) that the core opens only when it is
// to show a window, so a headless core never loads the window toolkit.
//
// The module's entry point `grovekeep_open_window` initialises GTK and creates the window hidden
// on the calling (main) thread; it returns none when there is no display to open. The part then
// owns the main loop: `run` returns when the window is closed, SIGINT or SIGTERM
// arrives, or `quit` is called (from any thread); it may be called again, with the window as it
// was, when the process goes on (a restart that failed). The Desktop operations may be called from
// any thread, as desktop.h says.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/desktop.h"
#include "support/result.h"

namespace shell {

// The core as the window reaches it: links opened in the system browser and the window's lines
// of the log. The application implements it; it must outlive the window. Called on the GTK
// thread.
class WindowCore {
 public:
  virtual ~WindowCore() = default;

  virtual support::Status open_link(std::string_view url) const = 0;
  // A line of the "window" area.
  virtual void log(std::string_view message) const = 0;
};

// What the core hands the window.
struct WindowHost {
  std::filesystem::path data_dir;  // the app data folder
  std::string origin;              // "http://127.0.0.1:PORT"
  std::string boot_url;            // the first page, with the one-time code
  const WindowCore* core = nullptr;  // none: links open nowhere and nothing is logged
  // Tests only (--automation): WebKitWebDriver may take control of the window's view through the
  // inspector server that WEBKIT_INSPECTOR_SERVER names.
  bool automation = false;
  // The bundle identifier: the program name and window class the desktop entry is known by.
  std::string app_id;
};

class WindowPart {
 public:
  virtual ~WindowPart() = default;
  virtual Desktop& desktop() = 0;
  // Runs the main loop; shows the window after `fallback` when the page has not asked by then.
  virtual void run(std::chrono::seconds fallback) = 0;
  virtual void quit() = 0;
  // Brings the window forward for a second start: shown (restored when minimized), raised and
  // focused, against the launcher's startup id when there is one. `presented` is called on the
  // GTK thread once it is. From any thread.
  virtual void present(std::string startup_id, std::function<void()> presented) = 0;
};

// The module's entry point: a new part, or null when GTK cannot open a display.
using OpenWindowPart = WindowPart* (*)(const WindowHost& host);
inline constexpr const char* kOpenWindowSymbol = "grovekeep_open_window";

// The module's other entry point: the toolkit's message box saying that Grovekeep could not start,
// with `text` below, shown as `app_id` with the application icon, as the window would be. Returns
// once the person has closed it; false when no display can be opened.
using ShowStartFailure = bool (*)(const char* app_id, const char* text);
inline constexpr const char* kStartFailureSymbol = "grovekeep_show_start_failure";

// Opens the module the executable carries and the window in it; the reason in words when the
// module cannot be loaded or no display can be opened.
[[nodiscard]] support::Result<std::unique_ptr<WindowPart>> open_window_part(const WindowHost& host);

// A start that fails where a person started the window, perhaps from a menu with no terminal to
// read: the failure's text in the toolkit's message box, from the main thread, before the process
// ends (see ShowStartFailure). The reason in words when it could not be shown.
support::Status show_start_failure(const std::string& app_id, std::string_view text);

}  // namespace shell
