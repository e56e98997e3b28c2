// What the page's reserved shell operations need from the desktop side. The
// GTK window implements it; in headless mode there is none.
//
// Every member may be called from any thread; implementations move the work
// to the GTK thread themselves and never block the caller on it.
#pragma once

#include <functional>

#include "support/json/json.h"
#include "support/result.h"

namespace shell {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows the window, raises it and gives it the focus.
  virtual void show_window() = 0;
  // Starts moving the window with the pointer (the primary button is down).
  virtual void start_drag() = 0;
  virtual void toggle_maximize() = 0;
  // Opens the web view's inspector.
  virtual void open_devtools() = 0;
  // Asks the user for a folder under the dialog title `title`; `done` gets
  // its absolute path as a JSON string, or null when the user cancelled.
  virtual void pick_folder(std::string title,
                           std::function<void(support::Result<support::Json>)> done) = 0;
  // The image on the system clipboard: `done` gets {"mime": "image/png", "base64": ...} (any
  // image format arrives as PNG), or null when the clipboard holds no image. The engine shows the
  // page no image copied from another application, so the page asks here.
  virtual void clipboard_image(std::function<void(support::Result<support::Json>)> done) = 0;
};

}  // namespace shell
