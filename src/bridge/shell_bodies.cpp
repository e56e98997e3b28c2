#include "bridge/shell_bodies.h"

#include "commands/dispatcher.h"
#include "shell/desktop.h"
#include "shell/opener.h"
#include "shell/shell_operations.h"
#include "updater/updater.h"

namespace bridge {

using commands::Invocation;
using commands::Reply;
using support::Json;
using support::Result;

namespace {

// The window's operations without an answer of their own: nothing happens without a window.
void on_window(commands::Dispatcher& dispatcher, std::string_view name,
               std::shared_ptr<ShellPeers> peers, void (shell::Desktop::*operation)()) {
  dispatcher.add(name, [peers = std::move(peers), operation](Invocation&) -> Result<Json> {
    if (shell::Desktop* desktop = peers->desktop.load()) (desktop->*operation)();
    return Json(nullptr);
  });
}

}  // namespace

void install_shell_bodies(commands::Dispatcher& dispatcher, std::shared_ptr<ShellPeers> peers) {
  on_window(dispatcher, "shell:show_window", peers, &shell::Desktop::show_window);
  on_window(dispatcher, "shell:start_drag", peers, &shell::Desktop::start_drag);
  on_window(dispatcher, "shell:toggle_maximize", peers, &shell::Desktop::toggle_maximize);

  dispatcher.add_replying("shell:pick_folder", [peers](Invocation& in, Reply reply) {
    shell::Desktop* desktop = peers->desktop.load();
    if (desktop == nullptr) return reply(support::fail(std::string(shell::kHeadlessPickerError)));
    desktop->pick_folder(in.optional_text("title").value_or("Choose a folder"), std::move(reply));
  });

  dispatcher.add_replying("shell:clipboard_image", [peers](Invocation&, Reply reply) {
    shell::Desktop* desktop = peers->desktop.load();
    if (desktop == nullptr)
      return reply(support::fail(std::string(shell::kHeadlessClipboardError)));
    desktop->clipboard_image(std::move(reply));
  });

  dispatcher.add("shell:open_link", [peers](Invocation& in) -> Result<Json> {
    if (auto opened = peers->opener.open_link(in.text("url")); !opened)
      return support::fail(std::move(opened.error()));
    return Json(nullptr);
  });

  dispatcher.add("shell:check_update", [peers](Invocation&) -> Result<Json> {
    if (peers->updater == nullptr) return Json(nullptr);
    auto offer = peers->updater->check();
    if (!offer) return support::fail(std::move(offer.error()));
    if (!*offer) return Json(nullptr);
    Json answer = {{"version", (*offer)->version}};
    if ((*offer)->cannot_install) answer["cannotInstall"] = *(*offer)->cannot_install;
    return answer;
  });

  dispatcher.add("shell:updates_blocked", [peers](Invocation&) -> Result<Json> {
    if (peers->updater == nullptr) return Json(std::string(shell::kNoUpdaterError));
    auto reason = peers->updater->blocked();
    return reason ? Json(*reason) : Json(nullptr);
  });

  dispatcher.add("shell:install_update", [peers](Invocation& in) -> Result<Json> {
    if (peers->updater == nullptr) return support::fail(std::string(shell::kNoUpdaterError));
    if (auto installed = peers->updater->install(in.text("version")); !installed)
      return support::fail(std::move(installed.error()));
    return Json(nullptr);
  });

  dispatcher.add_replying("shell:restart", [peers](Invocation&, Reply reply) {
    if (!peers->restart) return reply(Json(nullptr));  // nothing to restart here
    updater::Updater* updater = peers->updater;
    // An install under way would be dropped half done and never answered.
    if (updater != nullptr) {
      if (auto held = updater->hold_for_restart(); !held)
        return reply(support::fail(std::move(held.error())));
    }
    peers->restart([updater, reply = std::move(reply)](std::string reason) {
      if (updater != nullptr) updater->release_restart();
      reply(support::fail(std::move(reason)));
    });
  });
}

}  // namespace bridge
