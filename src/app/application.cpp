#include "app/application.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/app_paths.h"
#include "app/path_repair.h"
#include "bridge/bridge_server.h"
#include "chat/manager.h"
#include "github/manager.h"
#include "server/server_manager.h"
#include "shell/assets.h"
#include "shell/instance_lock.h"
#include "shell/instance_socket.h"
#include "shell/painting.h"
#include "shell/window_part.h"
#include "support/log.h"
#include "support/process/orphans.h"
#include "updater/confirm_version.h"
#include "updater/self_install.h"
#include "updater/update_feed.h"
#include "updater/updater.h"

namespace app {
namespace {

[[noreturn]] void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// Where a refused start is told: standard error always, and where a person started the window,
// perhaps from a menu or a dock with no terminal to read, a message box too.
enum class Tell { Terminal, TerminalAndBox };

Tell tell_for(const LaunchOptions& options) {
  return options.headless ? Tell::Terminal : Tell::TerminalAndBox;
}

void show_box(std::string_view text, Tell tell) {
  if (tell != Tell::TerminalAndBox) return;
  if (auto shown = shell::show_start_failure(kBundleId, text); !shown)
    logx::log("window", fmt::format("the failure could not be shown: {}", shown.error()));
}

[[noreturn]] void refuse_start(std::string_view text, Tell tell) {
  std::fprintf(stderr, "grovekeep: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  logx::to_file("app", text);  // only where this start opened the log: none else is its own
  show_box(text, tell);
  std::_Exit(1);
}

std::string setup_failure(const support::Error& error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", error);
}

[[noreturn]] void fail_setup(std::string_view text, Tell tell) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // The next start keeps this log as grovekeep.log.1: it says why this one ended.
  logx::to_file("app", text);
  show_box(text, tell);
  std::_Exit(101);
}

// The launcher's token for the window it expects (X11's startup notification, Wayland's
// activation), handed on to the running instance by a second start.
std::string_view launcher_startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

updater::UpdaterConfig updater_config(const std::filesystem::path& executable) {
  const updater::UpdateFeed feed = updater::builtin_update_feed();
  return updater::UpdaterConfig{
      .release_host = std::string(feed.release_host),
      .public_key = std::string(feed.public_key),
      .running_version = kVersion,
      .executable = executable,
  };
}

constexpr unsigned kWindowFallbackSeconds = 4;

// The application as the window reaches it: links through the opener, lines in the log.
class WindowCoreOfApp final : public shell::WindowCore {
 public:
  explicit WindowCoreOfApp(const shell::Opener& opener) : m_opener(opener) {}

  support::Status open_link(std::string_view url) const override { return m_opener.open_link(url); }
  void log(std::string_view message) const override { logx::log("window", std::string(message)); }

 private:
  const shell::Opener& m_opener;
};

// The application as the bridge reaches it: the page's restart requests, which the main thread
// carries out once its loop has ended (those still waiting are told why when it could not), and
// the hosts of the signed-in GitHub accounts.
class BridgeHost final : public bridge::AppHost {
 public:
  BridgeHost(Application& app, std::mutex& restart_mutex,
             std::vector<bridge::RestartFailed>& restart_waiting,
             std::atomic<bool>& restart_requested, const std::unique_ptr<shell::WindowPart>& window)
      : m_app(app),
        m_restart_mutex(restart_mutex),
        m_restart_waiting(restart_waiting),
        m_restart_requested(restart_requested),
        m_window(window) {}

  void restart(bridge::RestartFailed failed) override {
    {
      std::lock_guard lock(m_restart_mutex);
      m_restart_waiting.push_back(std::move(failed));
      m_restart_requested = true;
    }
    if (m_window) {
      m_window->quit();
    } else {
      ::kill(::getpid(), SIGUSR2);
    }
  }

  // The GitHub service exists once the setup step has run, before the bridge serves anything.
  std::vector<std::string> account_hosts() const override {
    std::vector<std::string> hosts;
    if (github::GithubManager* github = m_app.services().github) {
      for (const auto& account : github->store().list()) hosts.push_back(account.host);
    }
    return hosts;
  }

 private:
  Application& m_app;
  std::mutex& m_restart_mutex;
  std::vector<bridge::RestartFailed>& m_restart_waiting;  // guarded by m_restart_mutex
  std::atomic<bool>& m_restart_requested;                 // written under m_restart_mutex
  const std::unique_ptr<shell::WindowPart>& m_window;
};

}  // namespace

Application::Application(LaunchOptions options)
    : m_options(options), m_emitter([this](std::string_view name, const support::Json& payload) {
        if (m_event_sink) m_event_sink(name, payload);
      }) {}
Application::~Application() = default;

support::Status setup(Application& app) {
  auto dir = app_data_dir();
  if (!dir) return support::fail(dir.error());
  if (auto made = make_data_dir(*dir); !made) return made;
  app.set_data_dir(*dir);
  logx::init(*dir / "grovekeep.log");
  return start_services(app);
}

// The process ends without running destructors. The chat writes its entries on a thread of its
// own, so what it was handed (the final entry of a turn that ended a moment ago, the newest text
// of a running one, with the reason a running one ends) is written first; at the last exit the
// chat then closes chat.db, so no journal is left beside it. Every other change was written when
// it was made; only the OpenCode servers would outlive the process, and what a killed keeper left
// to the core.
void exit_work(Application& app, Exit exit) {
  if (chat::manager::ChatManager* chat = app.chat_manager()) {
    chat->settle();
    // A restart that cannot start the new image goes on with this one, and its chat with it.
    if (exit == Exit::ForGood) chat->close_store();
  }
  if (server::ServerManager* servers = app.server_manager()) servers->shutdown_all();
  support::end_orphans();
}

namespace {

// The usual soft limit of 1,024 descriptors is soon spent by idle connections to the bridge, and
// then a registry write fails; the hard limit is what the system grants this process.
void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int run(int argc, char** argv) {
  // Answered before anything starts: no window, no lock, no data folder, no port. The updater
  // starts a new executable with --version before it swaps it in.
  const CommandLine command_line = parse_command_line(argc, argv);
  if (std::holds_alternative<ShowVersion>(command_line)) {
    std::printf("%s\n", updater::version_line(kVersion).c_str());
    return 0;
  }
  if (std::holds_alternative<ShowUsage>(command_line)) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (const auto* refused = std::get_if<RefuseArguments>(&command_line)) {
    std::fprintf(stderr, "grovekeep: %s\n\n%s", refused->text.c_str(), usage_text().c_str());
    return 2;
  }
  raise_open_file_limit();
  path::fix_path();
  // The environment the window's engine reads, set while this is the only thread.
  shell::choose_painting();

  // Stop requests (SIGINT, SIGTERM) and the page's restart request (SIGUSR2, raised by the core
  // itself) are blocked in every thread the core starts; the main thread waits for them, or,
  // with a window, the window's loop takes the stop requests.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Before any keeper is started: what a killed one leaves behind comes to the core.
  const support::OrphanSweep orphan_sweep = support::adopt_orphans();

  // Resolved before an update can be swapped in, after which /proc/self/exe names the old image.
  const std::filesystem::path executable =
      updater::running_executable().value_or(std::filesystem::path("/proc/self/exe"));
  updater::Updater updater(updater_config(executable));
  // An install killed between naming its new file and the swap left that file beside us.
  updater::remove_abandoned_update_files(executable);

  Application app(std::get<LaunchOptions>(command_line));
  const Tell tell = tell_for(app.options());

  // A data folder that cannot be had fails the setup step, told before anything (the window's
  // web data among them) is written into a folder that may be another user's.
  const auto dir = app_data_dir();
  if (auto made = dir ? make_data_dir(*dir) : support::Status(support::fail(dir.error())); !made)
    fail_setup(setup_failure(made.error()), tell);

  // One instance per app data folder, decided before anything touches the folder's files. A
  // second start of the window brings the running one's forward instead, and is done; a headless
  // one serves nothing to bring forward and says that one runs.
  auto acquired = shell::InstanceLock::acquire(*dir);
  if (!acquired) {
    if (acquired.error().kind == shell::LockError::Kind::Held && !app.options().headless &&
        shell::ask_to_present(*dir, launcher_startup_id()) == shell::PresentAnswer::Presented)
      std::_Exit(0);
    refuse_start(acquired.error().text, tell);
  }
  const std::unique_ptr<shell::InstanceLock> lock = std::move(*acquired);

  auto port = bridge::port_from_environment();
  if (!port) refuse_start(port.error().text, tell);
  const shell::AssetSet assets(shell::embedded_files());
  // The page's restart requests: the main thread restarts once its loop has ended. Those still
  // waiting are told why when it could not.
  std::mutex restart_mutex;
  std::vector<bridge::RestartFailed> restart_waiting;  // guarded by restart_mutex
  std::atomic<bool> restart_requested{false};          // written under restart_mutex
  const WindowCoreOfApp window_core(app.opener());     // outlives the window
  std::unique_ptr<shell::WindowPart> window;
  BridgeHost bridge_host(app, restart_mutex, restart_waiting, restart_requested, window);
  auto bridge = bridge::BridgeServer::open(
      bridge::BridgeOptions{.port = *port, .app = &bridge_host, .updater = &updater}, app.runtime(),
      app.dispatcher(), assets, app.opener());
  if (!bridge) refuse_start(bridge.error().text, tell);
  app.set_app_origin((*bridge)->origin());
  app.set_event_sink([server = bridge->get()](std::string_view name, const support::Json& payload) {
    server->emit(name, payload);
  });

  // The window toolkit is loaded only here, when there is a window to show.
  if (!app.options().headless) {
    auto opened = shell::open_window_part(shell::WindowHost{
        .data_dir = *dir,
        .origin = (*bridge)->origin(),
        .boot_url = (*bridge)->boot_url(),
        .core = &window_core,
        .automation = app.options().automation,
        .app_id = kBundleId,
    });
    if (opened) {
      window = std::move(*opened);
      (*bridge)->set_desktop(&window->desktop());
    } else {
      logx::log("window", fmt::format("running without a window: {}", opened.error()));
    }
  }
  // Where a second start asks for the window; it lives as long as the process.
  std::unique_ptr<shell::InstanceSocket> door;
  {
    shell::InstanceSocket::Present present;
    if (window)
      present = [part = window.get()](std::string startup_id, std::function<void()> presented) {
        part->present(std::move(startup_id), std::move(presented));
      };
    auto listening = shell::InstanceSocket::listen(*dir, std::move(present));
    if (listening)
      door = std::move(*listening);
    else
      logx::log("instance",
                fmt::format("a second start cannot reach this one: {}", listening.error()));
  }

  if (auto status = setup(app); !status) {
    // Nothing to bring forward any more: a second start meanwhile says that this one runs.
    door.reset();
    fail_setup(setup_failure(status.error()), tell);
  }
  (*bridge)->start();

  // The launcher (a browser, a test) reads this line to open the page.
  if (!window) {
    std::printf("%s\n", (*bridge)->boot_url().c_str());
    std::fflush(stdout);
  }
  for (;;) {
    if (window) {
      window->run(std::chrono::seconds(kWindowFallbackSeconds));
    } else {
      for (;;) {
        int received = 0;
        if (::sigwait(&signals, &received) != 0) continue;
        if (received != SIGUSR2 || restart_requested) break;
      }
    }
    if (!restart_requested) break;
    exit_work(app, Exit::Restart);
    // A fresh start of the executable now at its path, which is the new version once an update
    // has been swapped in there. Every descriptor the core holds is close-on-exec, so the lock
    // and the port are free for the new image. It returns only when nothing could be started:
    // the app goes on as it is (its OpenCode servers start again when next asked for).
    auto failed = updater::relaunch(executable, argv);
    logx::log("updater", fmt::format("restart failed: {}", failed.error()));
    std::vector<bridge::RestartFailed> waiting;
    {
      std::lock_guard lock(restart_mutex);
      waiting.swap(restart_waiting);
      restart_requested = false;
    }
    for (auto& tell : waiting) tell(failed.error().text);
  }
  exit_work(app, Exit::ForGood);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace app
