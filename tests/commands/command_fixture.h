// Real git repositories, a real registry and the installed commands behind a
// dispatcher, for the command table tests. The watcher and supervisor are
// reached through ports; here those record what the commands asked of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/install.h"
#include "commands/ports.h"
#include "git/git_runner.h"
#include "project/registry.h"
#include "server/server_manager.h"
#include "support/runtime.h"
#include "telemetry/telemetry.h"
#include "testkit/git_repo.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"

namespace commands::testing {

namespace fs = std::filesystem;
using support::Json;

using testkit::git_ok;
using testkit::GitEnvironment;
using testkit::make_repo_with_origin;
using testkit::processes_in;
using testkit::read_text;
using testkit::write_text;

class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-commands") {}
};

// opencode's data, cache and state under `home`, and a configuration there with nothing but its
// schema, for the tests that start the real `opencode serve`.
inline void use_opencode_home(const fs::path& home) {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    ::setenv(name, (home / name).c_str(), 1);
  write_text(home / ".config" / "opencode" / "opencode.json",
             R"({"$schema": "https://opencode.ai/config.json"})");
}

// What the commands asked of the watcher, the supervisor and the engines,
// one line per call ("watch <id>", "poke <id>", ...).
class CallLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct Harness {
  explicit Harness(server::ServerManagerOptions server_options = {})
      : registry(project::Registry::load(dir.path() / "data" / "registry.json",
                                         dir.path() / "data" / "worktrees",
                                         dir.path() / "data" / "quick-chats")
                     .value()),
        telemetry(dir.path() / "data", telemetry::Settings{}, [](std::function<void()>) {}),
        servers("http://127.0.0.1:1", std::move(server_options)) {
    watcher_port.watch = [this](const std::string& id, const std::string& folder) {
      log.add("watch " + id + " " + folder);
    };
    watcher_port.watch_soon = [this](const std::string& id, const std::string& folder) {
      log.add("watch soon " + id + " " + folder);
    };
    watcher_port.unwatch = [this](const std::string& id) { log.add("unwatch " + id); };
    watcher_port.recompute_and_emit = [this](const std::string& id) { log.add("recompute " + id); };
    watcher_port.set_active = [this](const std::optional<std::string>& id) {
      log.add("watcher active " + id.value_or("none"));
    };
    supervisor_port.poke = [this](const std::string& id) { log.add("poke " + id); };
    supervisor_port.poke_all = [this] { log.add("poke all"); };
    supervisor_port.reconcile_now = [this] { log.add("reconcile"); };
    supervisor_port.note_autofix_mode = [this](const std::string& id, project::AutofixMode) {
      log.add("autofix " + id);
    };
    supervisor_port.set_active = [this](const std::optional<std::string>& id) {
      log.add("supervisor active " + id.value_or("none"));
    };
    supervisor_port.sidebar_snapshot = [this] {
      std::vector<SupervisorStatus> out;
      for (const auto& ws : registry->all_workspaces()) out.push_back(default_status(ws));
      return out;
    };
    services.registry = registry.get();
    services.telemetry = &telemetry;
    services.servers = &servers;
    services.watcher_port = &watcher_port;
    services.supervisor_port = &supervisor_port;
    env.shutdown_engine = [this](const std::string& id) { log.add("shutdown " + id); };
    env.open_external = [this](std::string_view target,
                               std::optional<std::string_view> app) -> support::Status {
      log.add("open " + std::string(target) + " app=" + std::string(app.value_or("none")));
      return {};
    };
    env.log_path = [] { return std::optional<fs::path>(); };
    env.config_global_dir = [this] { return dir.path() / "config" / "opencode"; };
    install_commands(dispatcher, env);
  }

  // Dispatches and waits for the answer, as the page reads it (raw pieces taken as values).
  support::Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto done = answer->get_future();
    Call c{.name = name, .payload = std::move(args), .reply = [answer](support::Result<Json> r) {
             answer->set_value(std::move(r));
           }};
    if (!dispatcher.dispatch(c)) return support::fail("not handled");
    support::Result<Json> r = done.get();
    if (r) return support::materialize(*r);
    return r;
  }

  // A successful call's value; the test fails on an error.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
    return r ? *r : Json();
  }

  TempDir dir;
  std::unique_ptr<project::Registry> registry;
  telemetry::Telemetry telemetry;
  server::ServerManager servers;
  WatcherPort watcher_port;
  SupervisorPort supervisor_port;
  Services services;
  support::Runtime runtime;
  Environment env;
  Dispatcher dispatcher{services, runtime, record_check()};
  CallLog log;
};

// "ok <compact json>" or "err <text>": one comparable line per answer.
inline std::string show(const support::Result<Json>& r) {
  return r ? "ok " + r->dump() : "err " + r.error().text;
}

}  // namespace commands::testing
