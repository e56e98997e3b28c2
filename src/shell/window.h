// The application window: one GTK window holding a WebKitGTK view of the
// page. Created hidden (1280x820, at least 900x600); shown when the page asks
// or by the core's fallback, and brought forward again for a second start.
// Navigation away from the app origin is refused, http(s) links and
// new-window requests go to the opener, a dropped file never replaces the
// page, and local storage persists under the app data folder. The folder
// picker starts in the home folder, or beside the folder last chosen.
//
// Threads: create() runs on the GTK thread (the main thread, after
// gtk_init). The Desktop operations may be called from any thread; they run
// on the GTK thread. The window lives until the process ends.
//
// Part of the window module (window_part.h): it uses nothing of the core but
// what WindowHost hands it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/desktop.h"
#include "shell/window_part.h"

namespace shell {

struct WindowOptions {
  WindowHost host;
  std::function<void()> on_close;  // the user closed the window (GTK thread)
};

class Window final : public Desktop {
 public:
  static std::unique_ptr<Window> create(WindowOptions options);
  ~Window() override;

  void show_window() override;
  // The core's own show, when the page has not asked within the first seconds.
  void show_fallback() { show(ShowReason::Fallback); }
  // A second start's request (WindowPart::present).
  void present(std::string startup_id, std::function<void()> presented) {
    show(ShowReason::SecondStart, std::move(startup_id), std::move(presented));
  }
  void start_drag() override;
  void toggle_maximize() override;
  void open_devtools() override;
  void pick_folder(std::string title,
                   std::function<void(support::Result<support::Json>)> done) override;
  void clipboard_image(std::function<void(support::Result<support::Json>)> done) override;

  struct Widgets;

 private:
  enum class ShowReason { Page, Fallback, SecondStart };

  explicit Window(WindowOptions options);
  void show(ShowReason reason, std::string startup_id = {}, std::function<void()> shown = {});
  void on_gtk_thread(std::function<void()> work);

  WindowOptions m_options;
  std::unique_ptr<Widgets> m_widgets;  // touched on the GTK thread only
};

}  // namespace shell
