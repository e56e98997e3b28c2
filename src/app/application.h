// The application object: owns every long-lived service for the life of the
// process and hands out references to them. Created once by `run`; the
// services are added by the start sequence in their fixed order.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "support/emitter.h"
#include "support/result.h"

namespace app {

struct LaunchOptions {
  bool headless = false;  // serve only, no window
};

class Application {
 public:
  explicit Application(LaunchOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const LaunchOptions& options() const { return m_options; }
  support::Emitter& emitter() { return m_emitter; }
  const std::filesystem::path& data_dir() const { return m_data_dir; }
  void set_data_dir(std::filesystem::path dir) { m_data_dir = std::move(dir); }

 private:
  LaunchOptions m_options;
  std::filesystem::path m_data_dir;
  support::Emitter m_emitter;
};

// Parses the command line into launch options; `--headless`, or no display,
// means no window.
LaunchOptions parse_launch_options(int argc, char** argv);

// The setup step: app data folder (0700), the log, then the services in
// their start order. Fails with the text of the step that failed.
support::Status setup(Application& app);

// The service start sequence, run by `setup` once the log is open.
support::Status start_services(Application& app);

// What the core does when the application exits.
void exit_work(Application& app);

// The whole process: PATH repair, setup, then the event loop until SIGINT or
// SIGTERM, which run the exit work and end the process with status 0.
int run(int argc, char** argv);

}  // namespace app
