// The application object: owns every long-lived service for the life of the
// process and hands out references to them. Created once by `run`; the
// services are added by the start sequence in their fixed order. It is also
// the commands' Environment: what they reach that is none of the services.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/command_line.h"
#include "commands/dispatcher.h"
#include "commands/install.h"
#include "shell/opener.h"
#include "support/emitter.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/startup_notices.h"
#include "telemetry/telemetry.h"

namespace chat::manager {
class ChatManager;
}
namespace server {
class ServerManager;
}

namespace app {

class Application final : public commands::Environment {
 public:
  explicit Application(LaunchOptions options);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const LaunchOptions& options() const { return m_options; }
  support::Emitter& emitter() { return m_emitter; }
  const std::filesystem::path& data_dir() const { return m_data_dir; }
  void set_data_dir(std::filesystem::path dir) { m_data_dir = std::move(dir); }

  support::Runtime& runtime() { return m_runtime; }
  // What the start found that the person must be told; the services add to it as they start.
  support::StartupNotices& notices() { return m_startup_notices; }
  commands::Services& services() { return m_services; }
  commands::Dispatcher& dispatcher() { return m_dispatcher; }
  const shell::Opener& opener() const { return m_opener; }

  // The page's origin ("http://127.0.0.1:PORT"), the only caller the OpenCode
  // servers allow. Set by `run` once the bridge is bound, before setup.
  const std::string& app_origin() const { return m_app_origin; }
  void set_app_origin(std::string origin) { m_app_origin = std::move(origin); }

  // The long-lived services themselves (service_start.cpp), created by
  // start_services in their fixed order and registered in services().
  struct Core;
  using CoreHandle = std::unique_ptr<Core, void (*)(Core*)>;
  Core* core() { return m_core.get(); }
  // The chat and server managers, none before each started (their exit work is the
  // application's).
  chat::manager::ChatManager* chat_manager();
  server::ServerManager* server_manager();
  void set_core(CoreHandle core) { m_core = std::move(core); }

  // Where emitted events go (the bridge's fan-out). Set once, before the
  // services start; events emitted before that are dropped.
  using EventSink = std::function<void(std::string_view, const support::Json&)>;
  void set_event_sink(EventSink sink) { m_event_sink = std::move(sink); }

  // Where usage events go: the build's settings unless replaced before start_services (a test
  // points them at a loopback server).
  const telemetry::Settings& telemetry_settings() const { return m_telemetry_settings; }
  void set_telemetry_settings(telemetry::Settings settings) {
    m_telemetry_settings = std::move(settings);
  }

  // commands::Environment (service_start.cpp): the opener, the log, the global OpenCode folder
  // and the start-up notices.
  support::Status open_external(std::string_view target,
                                std::optional<std::string_view> app) const override;
  std::optional<std::filesystem::path> log_path() const override;
  std::filesystem::path config_global_dir() const override;
  std::vector<support::StartupNotice> startup_notices() const override;

  // Told the name of each service as the start sequence registers it (nothing is logged for it:
  // the log's areas are fixed). Set before start_services.
  using StartObserver = std::function<void(std::string_view)>;
  void set_start_observer(StartObserver observer) { m_start_observer = std::move(observer); }
  void note_started(std::string_view service) const {
    if (m_start_observer) m_start_observer(service);
  }

 private:
  LaunchOptions m_options;
  std::filesystem::path m_data_dir;
  EventSink m_event_sink;
  StartObserver m_start_observer;
  telemetry::Settings m_telemetry_settings = telemetry::build_settings();
  support::Emitter m_emitter;
  support::StartupNotices m_startup_notices;
  support::Runtime m_runtime;
  commands::Services m_services;
  commands::Dispatcher m_dispatcher{m_services, m_runtime};
  shell::Opener m_opener;
  std::string m_app_origin;
  // Last, so it goes first: the services stop before what they use.
  CoreHandle m_core{nullptr, nullptr};
};

// The setup step: app data folder (0700), the log, then the services in
// their start order. Fails with the text of the step that failed.
support::Status setup(Application& app);

// The service start sequence, run by `setup` once the log is open.
support::Status start_services(Application& app);

// What the core does when the application exits: for good, or to start its executable again
// (which, when that fails, goes on running).
enum class Exit { ForGood, Restart };
void exit_work(Application& app, Exit exit);

// The whole process: the command line (--help and --version answer, and an argument it does not
// know is refused with status 2, before anything starts), PATH repair, the one-instance lock, the
// bridge, the window (unless headless), setup, then the event loop (GTK's, or a signal
// wait when headless) until SIGINT or SIGTERM or the window's close (or
// Ctrl+Q), which run the exit work and end the process with status 0. A
// second start of the window on the same app data folder brings the running
// instance's window forward and ends with status 0; where that instance does
// not answer, or the second start is headless, it ends with status 1, as a
// port that cannot be had does. A failed setup ends with status 101. With a
// window, each of these refusals is also shown in a message box.
int run(int argc, char** argv);

}  // namespace app
