// The bodies of the shell's own operations, the "shell:" rows of the command table, and what they
// reach: the window (once there is one), the opener, the updater and the restart. The server
// installs them in the dispatcher when it opens, so the page reaches them as it reaches a command,
// decoded by their rows; a name the table lacks reaches nothing.
//
//   shell:show_window      {}                 -> null
//   shell:pick_folder      {"title"?: text}   -> absolute path | null (cancelled)
//   shell:clipboard_image  {}                 -> {"mime": "image/png", "base64": text} | null
//                                                (no image on the clipboard)
//   shell:open_link        {"url": text}      -> null   (http, https, mailto only)
//   shell:start_drag       {}                 -> null
//   shell:toggle_maximize  {}                 -> null
//   shell:check_update     {}                 -> {"version": text, "cannotInstall"?: text} | null
//                                                (nothing newer); cannotInstall says why this copy
//                                                cannot install it (installed by the package
//                                                manager, say), and then an install is refused
//   shell:updates_blocked  {}                 -> why this copy neither checks nor installs (no
//                                                release host, installed by the package
//                                                manager) | null (it updates itself)
//   shell:install_update   {"version": text}  -> null once the verified update is in place
//   shell:restart          {}                 -> no answer: the app restarts into the executable
//                                                now at its path; an error when it cannot
//
// Without a window, the picker and the clipboard are refused (shell/shell_operations.h) and the
// window's own operations answer null; without an updater a check finds nothing and updates are
// blocked with kNoUpdaterError.
//
// Threads: the window's operations, links and the restart run on the page's connection; the
// update check and install run as tasks on the runtime's blocking pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bridge/bridge_server.h"

namespace commands {
class Dispatcher;
}
namespace shell {
class Desktop;
class Opener;
}  // namespace shell
namespace updater {
class Updater;
}

namespace bridge {

// Shared by the server, which sets the desktop, and the bodies in the dispatcher, which outlive
// it; the opener and the updater must outlive every call that reaches them.
struct ShellPeers {
  explicit ShellPeers(const shell::Opener& opener) : opener(opener) {}

  const shell::Opener& opener;
  updater::Updater* updater = nullptr;
  AppHost* app = nullptr;                         // none: shell:restart restarts nothing
  std::atomic<shell::Desktop*> desktop{nullptr};  // null without a window
};

// Installs a body for each shell row of the table.
void install_shell_bodies(commands::Dispatcher& dispatcher, std::shared_ptr<ShellPeers> peers);

}  // namespace bridge
