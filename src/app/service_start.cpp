// The service start sequence and the exit work: every long-lived service is
// created once, in a fixed order in which each may rely on the ones before,
// and registered with the command services under its name.
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "app/application.h"
#include "app/chat_host.h"
#include "app/project_lister.h"
#include "app/service_controls.h"
#include "bridge/bridge_server.h"
#include "chat/manager.h"
#include "commands/install.h"
#include "engine/opencode_config.h"
#include "github/gh_folders.h"
#include "github/manager.h"
#include "project/registry.h"
#include "server/server_manager.h"
#include "supervisor/supervisor.h"
#include "support/atomic_file.h"
#include "support/log.h"
#include "telemetry/telemetry.h"
#include "watcher/git_watcher.h"

namespace app {

struct Application::Core {
  explicit Core(support::Runtime& runtime) : runtime(runtime) {}

  // Background work first: the supervisor's passes and the inbox loop run on
  // the runtime and use the services below.
  ~Core() {
    if (supervisor) supervisor->stop();
    runtime.stop();
    if (initial_watch.joinable()) initial_watch.join();
  }

  support::Runtime& runtime;
  std::unique_ptr<project::Registry> registry;
  std::unique_ptr<telemetry::Telemetry> telemetry;
  std::unique_ptr<server::ServerManager> servers;
  std::unique_ptr<watcher::GitWatcher> watcher;
  // Start-up does not wait for it; only tearing the services down does.
  std::thread initial_watch;
  std::shared_ptr<github::GithubManager> github;
  OpencodeChatHost chat_host;  // outlives the chat, which starts its engines through it
  std::unique_ptr<chat::manager::ChatManager> chat;
  // The services as the commands drive them.
  std::optional<TelemetryServiceControl> telemetry_control;
  std::optional<ServerManagerControl> server_control;
  std::optional<ChatManagerControl> chat_control;
  std::optional<supervisor::Supervisor> supervisor;
};

namespace {

// The allowed origin of the OpenCode servers: the page's, as the bridge bound it.
std::string page_origin(const Application& app) {
  if (!app.app_origin().empty()) return app.app_origin();
  auto port = bridge::port_from_environment();
  return fmt::format("http://127.0.0.1:{}", port ? *port : bridge::kDefaultPort);
}

// Watches every workspace but the quick chats (no repository there), one
// after the other, off the main thread.
void initial_watch(const project::Registry& registry, watcher::GitWatcher& watcher) {
  for (const project::Workspace& ws : registry.all_workspaces())
    if (ws.kind != project::WorkspaceKind::QuickChat) watcher.watch(ws.id, ws.path);
}

}  // namespace

support::Status start_services(Application& app) {
  const std::filesystem::path& dir = app.data_dir();
  commands::Services& services = app.services();
  Application::CoreHandle handle(new Application::Core(app.runtime()),
                                 [](Application::Core* core) { delete core; });
  Application::Core& core = *handle;
  app.set_core(std::move(handle));

  commands::install_commands(app.dispatcher(), app);

  // A write killed before its rename leaves its temp file, which no later write replaces. The
  // instance lock keeps other cores out of these folders and no service of this one has written
  // yet, so every temp file here whose writer has ended, or is this process before a restart's
  // exec, is such a leftover.
  const std::filesystem::path github_dir = dir / "github";
  for (const std::filesystem::path& folder : {dir, github_dir})
    support::remove_abandoned_temp_files(folder);

  auto registry = project::Registry::load(dir / "registry.json", dir / "worktrees",
                                          dir / "quick-chats", &app.notices());
  if (!registry) return support::fail(registry.error());
  core.registry = std::move(*registry);
  services.registry = core.registry.get();
  app.note_started("registry");

  core.telemetry = std::make_unique<telemetry::Telemetry>(
      dir, app.telemetry_settings(), [&runtime = app.runtime()](std::function<void()> task) {
        runtime.spawn_blocking(std::move(task));
      });
  core.telemetry->event("app_open", "/");
  core.telemetry_control.emplace(*core.telemetry);
  services.telemetry = &*core.telemetry_control;
  app.note_started("telemetry");

  core.servers = std::make_unique<server::ServerManager>(page_origin(app));
  core.servers->spawn_reaper();
  core.server_control.emplace(*core.servers);
  services.servers = &*core.server_control;
  app.note_started("servers");

  auto watcher = watcher::GitWatcher::open(app.emitter(), *core.registry);
  if (!watcher) return support::fail(watcher.error());
  core.watcher = std::move(*watcher);
  services.watcher = core.watcher.get();
  app.note_started("watcher");

  try {
    core.initial_watch =
        std::thread(initial_watch, std::cref(*core.registry), std::ref(*core.watcher));
  } catch (const std::system_error&) {
    return support::fail("failed to spawn thread");
  }

  // Holds the accounts and their gh folders: private, as the data folder.
  if (auto made = github::folders::make_private_dir(github_dir); !made)
    logx::log("github", made.error().text);
  auto github_options = github::options_from_environment();
  if (!github_options) return support::fail(github_options.error());
  auto github =
      github::GithubManager::load(app.emitter(), app.runtime(), projects_of(*core.registry),
                                  github_dir, std::move(*github_options), &app.notices());
  if (!github) return support::fail(github.error());
  core.github = std::move(*github);
  core.github->spawn();
  services.github = core.github.get();
  app.note_started("github");

  auto chat = chat::manager::ChatManager::open(dir / "chat.db", app.emitter(), app.runtime(),
                                               *core.registry, core.chat_host, {},
                                               &app.notices());
  if (!chat) return support::fail(chat.error());
  core.chat = std::move(*chat);
  core.chat_control.emplace(*core.chat);
  services.chat = &*core.chat_control;
  app.note_started("chat");

  core.supervisor.emplace(
      app.emitter(), app.runtime(), *core.registry,
      supervisor::Peers{
          .pull_requests = *core.github, .chat = *core.chat, .usage = core.telemetry.get()});
  core.supervisor->spawn();
  services.supervisor = &*core.supervisor;
  app.note_started("supervisor");
  return {};
}

support::Status Application::open_external(std::string_view target,
                                           std::optional<std::string_view> app) const {
  return m_opener.open(target, app);
}

std::optional<std::filesystem::path> Application::log_path() const { return logx::path(); }

chat::manager::ChatManager* Application::chat_manager() {
  return m_core ? m_core->chat.get() : nullptr;
}

server::ServerManager* Application::server_manager() {
  return m_core ? m_core->servers.get() : nullptr;
}

std::filesystem::path Application::config_global_dir() const { return config::global_dir(); }

std::vector<support::StartupNotice> Application::startup_notices() const {
  return m_startup_notices.list();
}

}  // namespace app
