/*
 * Closes opencode off from the user's set-up: a node process plays the model, a generated
 * configuration names its port, and environment changes lead child processes to both. The order in
 * OfflineOpencode::start matters, because the port is known only once the server has reported it
 * and the configuration cannot be written without it.
 */
#include "testkit/opencode_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace testkit {

namespace fs = std::filesystem;
using support::Json;

void ModelServer::start(const fs::path& agent_dir) {
  auto server = support::Child::spawn(support::SpawnOptions{
      .program = "node",
      .args = {(agent_dir / "model_server.mjs").string()},
      .stdin_mode = support::Stdio::Pipe,  // the server ends when this closes
      .stderr_mode = support::Stdio::Inherit,
  });
  ASSERT_TRUE(server.has_value()) << server.error();
  m_child = std::move(*server);
  // Blocks until the server's first line, which doubles as the signal that it is ready.
  auto line = m_child->out().read_line();
  ASSERT_TRUE(line && *line && (*line)->starts_with("PORT ")) << "model server did not start";
  // Drops the five characters of the prefix: "PORT 40123" leaves "40123".
  m_port = (*line)->substr(5);
}

Json scripted_opencode_config(const std::string& port) {
  Json provider = Json::object();
  provider["npm"] = "@ai-sdk/openai-compatible";
  provider["name"] = "Scripted";
  provider["options"] = {{"baseURL", "http://127.0.0.1:" + port + "/v1"}, {"apiKey", "test"}};
  provider["models"] = {{"scripted-model", {{"name", "Scripted Model"}}}};
  Json config = Json::object();
  config["provider"] = {{"scripted", provider}};
  // A model is named as provider/model, so both halves must match the keys used above.
  config["model"] = "scripted/scripted-model";
  config["small_model"] = "scripted/scripted-model";
  config["autoupdate"] = false;
  config["share"] = "disabled";
  return config;
}

// The XDG folders are set outright because an inherited value would win over the default under
// HOME.
std::vector<support::EnvChange> home_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()}};
}

std::vector<support::EnvChange> offline_opencode_env(const fs::path& home,
                                                     const fs::path& agent_dir) {
  std::vector<support::EnvChange> env = home_env(home);
  for (const char* name : {"OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE",
                           "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_DEFAULT_PLUGINS"})
    env.push_back({name, "1"});
  env.push_back({"npm_config_offline", "true"});
  // The old PATH stays behind the agent's folder so that other programs are still found:
  // "/usr/bin" becomes "<agent_dir>/node_modules/.bin:/usr/bin".
  const char* path = std::getenv("PATH");
  env.push_back(
      {"PATH", (agent_dir / "node_modules/.bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
  return env;
}

void apply_env(const std::vector<support::EnvChange>& changes) {
  for (const auto& change : changes) {
    // No value removes the variable, while an empty one sets it to empty text.
    if (change.value) {
      ::setenv(change.name.c_str(), change.value->c_str(), 1);
    } else {
      ::unsetenv(change.name.c_str());
    }
  }
}

void prepend_path(const fs::path& dir) {
  const char* path = std::getenv("PATH");
  const std::string value = dir.string() + ":" + (path ? path : "/usr/bin:/bin");
  ::setenv("PATH", value.c_str(), 1);
}

void OfflineOpencode::start(const fs::path& agent_dir, const std::string& home_prefix) {
  m_home.emplace(home_prefix);
  const fs::path& home = m_home->path();
  ASSERT_TRUE(fs::exists(agent_dir / "node_modules/.bin/opencode"))
      << "the test agent is not installed: run `npm ci` in " << agent_dir;
  // A fatal assertion only returns from the function it stands in; without this wrapper a failed
  // server would let the set-up go on with no port.
  ASSERT_NO_FATAL_FAILURE(m_model.start(agent_dir));

  Json config = scripted_opencode_config(m_model.port());
  config["permission"] = {{"bash", "ask"}};
  write_text(home / ".config/opencode/opencode.json", support::to_pretty(config));
  // Comes last, so the model server was started with the environment as it was before.
  apply_env(offline_opencode_env(home, agent_dir));
}

// This process's environment keeps what start put there.
void OfflineOpencode::stop() {
  m_model.stop();
  m_home.reset();
}

}  // namespace testkit
