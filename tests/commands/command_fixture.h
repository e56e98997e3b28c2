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

namespace commands::testing {

namespace fs = std::filesystem;
using support::Json;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "gk-commands-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_path = fs::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

inline std::string git_ok(const fs::path& dir, const git::Args& args) {
  auto out = git::git(dir, args);
  if (!out) {
    ADD_FAILURE() << "git " << ::testing::PrintToString(args) << " in " << dir << ": "
                  << out.error();
    return {};
  }
  return *out;
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Processes whose working folder is `dir`.
inline std::set<pid_t> processes_in(const fs::path& dir) {
  std::set<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "cwd", ec) == dir && !ec)
      pids.insert(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// A repository on main with one commit, pushed to a bare origin beside it.
inline fs::path make_repo_with_origin(const fs::path& parent, const std::string& name) {
  const fs::path origin = parent / (name + "-origin.git");
  fs::create_directories(origin);
  git_ok(origin, {"init", "-q", "--bare", "-b", "main"});
  const fs::path repo = parent / name;
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q", "-b", "main"});
  write_text(repo / "README.md", "hello\n");
  git_ok(repo, {"add", "README.md"});
  git_ok(repo, {"commit", "-q", "-m", "initial"});
  git_ok(repo, {"remote", "add", "origin", origin.string()});
  git_ok(repo, {"push", "-q", "-u", "origin", "main"});
  return repo;
}

// git identity and a private HOME, so the user's configuration takes no part.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<TempDir>();
    ::setenv("HOME", m_home->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_home->path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.test", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.test", 1);
  }
  void TearDown() override { m_home.reset(); }
  fs::path home() const { return m_home->path(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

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
                                         dir.path() / "data" / "quick-chats")),
        telemetry(dir.path() / "data", telemetry::Settings{}, [](std::function<void()>) {}),
        servers("http://127.0.0.1:1", std::move(server_options)) {
    watcher_port.watch = [this](const std::string& id, const std::string& folder) {
      log.add("watch " + id + " " + folder);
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

  // Dispatches and waits for the answer.
  support::Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto done = answer->get_future();
    Call c{.name = name, .payload = std::move(args), .reply = [answer](support::Result<Json> r) {
             answer->set_value(std::move(r));
           }};
    if (!dispatcher.dispatch(c)) return support::fail("not handled");
    return done.get();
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
  return r ? "ok " + r->dump() : "err " + r.error();
}

}  // namespace commands::testing
