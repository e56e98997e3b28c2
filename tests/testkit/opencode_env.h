// The real opencode run offline in tests: its model is the scripted OpenAI-compatible server of
// tests/agent on loopback, named in a configuration under a temporary HOME, so the user's own
// configuration is never read or touched and nothing goes beyond loopback.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/process/process.h"
#include "testkit/temp_dir.h"

namespace testkit {

// tests/agent/model_server.mjs, started with node. It ends when its input closes, so it never
// outlives the test program.
class ModelServer {
 public:
  // A fatal test failure when node cannot start it or it does not report its port.
  void start(const std::filesystem::path& agent_dir);
  void stop() { m_child.reset(); }
  const std::string& port() const { return m_port; }

 private:
  std::unique_ptr<support::Child> m_child;
  std::string m_port;
};

// opencode's configuration with the scripted model at `port` as both its model and its small
// model, and neither updates nor sharing.
support::Json scripted_opencode_config(const std::string& port);

// HOME and the XDG folders all under `home`.
std::vector<support::EnvChange> home_env(const std::filesystem::path& home);

// home_env(), no network beyond loopback (no model list, updates, downloads or background
// installs) and the agent's opencode first on PATH.
std::vector<support::EnvChange> offline_opencode_env(const std::filesystem::path& home,
                                                     const std::filesystem::path& agent_dir);

// Applies the changes to this process's environment (and so to every child it starts).
void apply_env(const std::vector<support::EnvChange>& changes);

// Puts `dir` first on this process's PATH.
void prepend_path(const std::filesystem::path& dir);

// The whole offline set-up for one test program: the model server, a temporary HOME whose
// configuration names it (with bash asking for permission), and this process's environment
// pointed at them. Meant for SetUpTestSuite / TearDownTestSuite.
class OfflineOpencode {
 public:
  // A fatal test failure when the agent is not installed in `agent_dir` or the server fails.
  void start(const std::filesystem::path& agent_dir, const std::string& home_prefix);
  // Kills the model server and removes the HOME.
  void stop();

 private:
  ModelServer m_model;
  std::optional<TempDir> m_home;
};

}  // namespace testkit
