// Real git repositories, a real registry and the installed commands behind a
// dispatcher, for the command table tests. The watcher, the supervisor and the
// application's environment are stand-ins that record what the commands asked
// of them.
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

#include "app/service_controls.h"
#include "commands/chat_control.h"
#include "commands/dispatcher.h"
#include "commands/install.h"
#include "git/git_runner.h"
#include "project/registry.h"
#include "server/server_manager.h"
#include "supervisor/supervisor_control.h"
#include "support/runtime.h"
#include "telemetry/telemetry.h"
#include "testkit/git_repo.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"
#include "watcher/watch_control.h"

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

// The watcher: watches, recomputes and the workspace on screen are lines of the log; it has
// announced no counts, and counts asked for are never computed.
class RecordingWatcher final : public watcher::WatchControl {
 public:
  explicit RecordingWatcher(CallLog& log) : m_log(log) {}
  void watch(const std::string& id, const std::string& folder) override {
    m_log.add("watch " + id + " " + folder);
  }
  void watch_soon(const std::string& id, const std::string& folder) override {
    m_log.add("watch soon " + id + " " + folder);
  }
  void unwatch(const std::string& id) override { m_log.add("unwatch " + id); }
  void recompute_and_emit(const std::string& id) override { m_log.add("recompute " + id); }
  void set_active(const std::optional<std::string>& id) override {
    m_log.add("watcher active " + id.value_or("none"));
  }
  std::optional<git::DiffStat> diff_stat_snapshot(const std::string&) const override {
    return std::nullopt;
  }
  void count_soon(std::vector<watcher::CountRequest>) override {}

 private:
  CallLog& m_log;
};

// The supervisor: every request is a line of the log; its sidebar holds `statuses` when a test
// sets them, else the status of a workspace it knows nothing of for each registry workspace.
class RecordingSupervisor final : public supervisor::SupervisorControl {
 public:
  RecordingSupervisor(CallLog& log, const project::Registry& registry)
      : m_log(log), m_registry(registry) {}
  void reconcile_now() const override { m_log.add("reconcile"); }
  void set_active(const std::optional<std::string>& id) const override {
    m_log.add("supervisor active " + id.value_or("none"));
  }
  void note_autofix_mode(const std::string& id, project::AutofixMode) const override {
    m_log.add("autofix " + id);
  }
  void poke(const std::string& id) const override { m_log.add("poke " + id); }
  void poke_all() const override { m_log.add("poke all"); }
  std::vector<supervisor::WorkspaceStatus> sidebar_snapshot() const override {
    if (statuses) return *statuses;
    std::vector<supervisor::WorkspaceStatus> out;
    for (const auto& ws : m_registry.all_workspaces())
      out.push_back(supervisor::default_status(ws));
    return out;
  }

  std::optional<std::vector<supervisor::WorkspaceStatus>> statuses;

 private:
  CallLog& m_log;
  const project::Registry& m_registry;
};

// The chat: an ended agent is a line of the log; the chat's own commands are tested on the real
// chat manager (chat_commands_test.cpp), so here they fail.
class RecordingChat final : public ChatControl {
 public:
  explicit RecordingChat(CallLog& log) : m_log(log) {}
  support::Status ensure(const std::string&, const fs::path&) override { return unused(); }
  support::Result<Json> page_json(const std::string&, std::optional<int64_t>, int64_t) override {
    return support::fail(kUnused);
  }
  support::Status new_session(const std::string&, const fs::path&,
                              chat::model::SessionReason) override {
    return unused();
  }
  void close(const std::string& id) override { m_log.add("shutdown " + id); }
  support::Status send(const std::string&, const fs::path&, const std::string&, const std::string&,
                       const std::vector<chat::model::Attachment>&, chat::model::TurnOrigin,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&) override {
    return unused();
  }
  void abort(const std::string&) override {}
  void answer_permission(const std::string&, const std::string&,
                         const std::optional<std::string>&) override {}
  void set_config(const std::string&, const std::string&, const std::string&) override {}
  std::optional<engine::GeneratedTitle> generate_title(const std::string&, const fs::path&,
                                                       const std::string&) override {
    return std::nullopt;
  }

 private:
  static constexpr const char* kUnused = "no chat in this test";
  static support::Status unused() { return support::fail(kUnused); }
  CallLog& m_log;
};

// The application: openings are lines of the log; no log file, no start-up notices, and the
// global OpenCode folder under the test's own.
class RecordingEnvironment final : public Environment {
 public:
  RecordingEnvironment(CallLog& log, fs::path config_dir)
      : m_log(log), m_config_dir(std::move(config_dir)) {}
  support::Status open_external(std::string_view target,
                                std::optional<std::string_view> app) const override {
    m_log.add("open " + std::string(target) + " app=" + std::string(app.value_or("none")));
    return {};
  }
  std::optional<fs::path> log_path() const override { return std::nullopt; }
  fs::path config_global_dir() const override { return m_config_dir; }
  std::vector<support::StartupNotice> startup_notices() const override { return {}; }

 private:
  CallLog& m_log;
  fs::path m_config_dir;
};

struct Harness {
  explicit Harness(server::ServerManagerOptions server_options = {})
      : registry(project::Registry::load(dir.path() / "data" / "registry.json",
                                         dir.path() / "data" / "worktrees",
                                         dir.path() / "data" / "quick-chats")
                     .value()),
        telemetry(dir.path() / "data", telemetry::Settings{}, [](std::function<void()>) {}),
        servers("http://127.0.0.1:1", std::move(server_options)) {
    services.registry = registry.get();
    services.telemetry = &telemetry_control;
    services.servers = &server_control;
    services.watcher = &watcher;
    services.supervisor = &supervisor;
    services.chat = &chat;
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

  CallLog log;
  TempDir dir;
  std::unique_ptr<project::Registry> registry;
  telemetry::Telemetry telemetry;
  server::ServerManager servers;
  app::TelemetryServiceControl telemetry_control{telemetry};
  app::ServerManagerControl server_control{servers};
  RecordingWatcher watcher{log};
  RecordingSupervisor supervisor{log, *registry};
  RecordingChat chat{log};
  Services services;
  support::Runtime runtime;
  RecordingEnvironment env{log, dir.path() / "config" / "opencode"};
  Dispatcher dispatcher{services, runtime};
};

// "ok <compact json>" or "err <text>": one comparable line per answer.
inline std::string show(const support::Result<Json>& r) {
  return r ? "ok " + r->dump() : "err " + r.error().text;
}

}  // namespace commands::testing
