/*
 * Registers a handler per shell operation, each a lambda holding its own share of ShellPeers. The
 * peers' pointers are read when a command arrives, not at registration, so a window set later is
 * still found. Handlers added with add return their Result; those added with add_replying get a
 * Reply, which they call at once or move on to the desktop or the restart callback.
 */
#include "bridge/shell_bodies.h"

#include "commands/dispatcher.h"
#include "shell/desktop.h"
#include "shell/opener.h"
#include "shell/shell_operations.h"
#include "updater/updater.h"

namespace bridge {

using commands::Invocation;
using commands::Reply;
using commands::ShellCheckUpdate;
using commands::ShellClipboardImage;
using commands::ShellInstallUpdate;
using commands::ShellOpenLink;
using commands::ShellPickFolder;
using commands::ShellRestart;
using commands::ShellUpdatesBlocked;
using support::Json;
using support::Result;

namespace {

// The window's operations without an answer of their own: nothing happens without a window.
template <class Operation>
void on_window(commands::Dispatcher& dispatcher, std::shared_ptr<ShellPeers> peers,
               void (shell::Desktop::*operation)()) {
  dispatcher.add<Operation>(
      [peers = std::move(peers), operation](Invocation&, const Operation&) -> Result<Json> {
        // The atomic is read once into a local, so the null test and the call see the same pointer
        // even if the server changes it in between.
        if (shell::Desktop* desktop = peers->desktop.load()) (desktop->*operation)();
        return Json(nullptr);
      });
}

}  // namespace

void install_shell_bodies(commands::Dispatcher& dispatcher, std::shared_ptr<ShellPeers> peers) {
  on_window<commands::ShellShowWindow>(dispatcher, peers, &shell::Desktop::show_window);
  on_window<commands::ShellStartDrag>(dispatcher, peers, &shell::Desktop::start_drag);
  on_window<commands::ShellToggleMaximize>(dispatcher, peers, &shell::Desktop::toggle_maximize);

  dispatcher.add_replying<ShellPickFolder>(
      [peers](Invocation&, const ShellPickFolder& args, Reply reply) {
        shell::Desktop* desktop = peers->desktop.load();
        if (desktop == nullptr)
          return reply(support::fail(std::string(shell::kHeadlessPickerError)));
        // The reply travels with the request, so this handler returns without having answered; the
        // desktop does that.
        desktop->pick_folder(args.title.value_or("Choose a folder"), std::move(reply));
      });

  dispatcher.add_replying<ShellClipboardImage>(
      [peers](Invocation&, const ShellClipboardImage&, Reply reply) {
        shell::Desktop* desktop = peers->desktop.load();
        if (desktop == nullptr)
          return reply(support::fail(std::string(shell::kHeadlessClipboardError)));
        desktop->clipboard_image(std::move(reply));
      });

  dispatcher.add<ShellOpenLink>([peers](Invocation&, const ShellOpenLink& args) -> Result<Json> {
    if (auto opened = peers->opener.open_link(args.url); !opened)
      return support::fail(std::move(opened.error()));
    return Json(nullptr);
  });

  dispatcher.add<ShellCheckUpdate>([peers](Invocation&, const ShellCheckUpdate&) -> Result<Json> {
    if (peers->updater == nullptr) return Json(nullptr);
    // A Result around an optional: a false outer value is a failed check, an empty inner one means
    // there is nothing to offer.
    auto offer = peers->updater->check();
    if (!offer) return support::fail(std::move(offer.error()));
    if (!*offer) return Json(nullptr);
    Json answer = {{"version", (*offer)->version}};
    // The key is left out, not set to null, when the offer can be installed.
    if ((*offer)->cannot_install) answer["cannotInstall"] = *(*offer)->cannot_install;
    return answer;
  });

  dispatcher.add<ShellUpdatesBlocked>(
      [peers](Invocation&, const ShellUpdatesBlocked&) -> Result<Json> {
        // The reason is a successful answer here, while the install below fails with the same
        // text.
        if (peers->updater == nullptr) return Json(std::string(shell::kNoUpdaterError));
        auto reason = peers->updater->blocked();
        return reason ? Json(*reason) : Json(nullptr);
      });

  dispatcher.add<ShellInstallUpdate>(
      [peers](Invocation&, const ShellInstallUpdate& args) -> Result<Json> {
        if (peers->updater == nullptr) return support::fail(std::string(shell::kNoUpdaterError));
        if (auto installed = peers->updater->install(args.version); !installed)
          return support::fail(std::move(installed.error()));
        return Json(nullptr);
      });

  dispatcher.add_replying<ShellRestart>([peers](Invocation&, const ShellRestart&, Reply reply) {
    if (peers->app == nullptr) return reply(Json(nullptr));  // nothing to restart here
    updater::Updater* updater = peers->updater;
    // An install under way would be dropped half done and never answered.
    if (updater != nullptr) {
      // Taken before the restart is requested. If the hold is refused there is nothing to release;
      // once it is granted, a failed restart has to give it back.
      if (auto held = updater->hold_for_restart(); !held)
        return reply(support::fail(std::move(held.error())));
    }
    // This callback is the failure path, and it lets go of the hold before replying, so a page
    // that reacts to the error with a new install does not run into it.
    peers->app->restart([updater, reply = std::move(reply)](std::string reason) {
      if (updater != nullptr) updater->release_restart();
      reply(support::fail(std::move(reason)));
    });
  });
}

}  // namespace bridge
