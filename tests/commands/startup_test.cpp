// The service start sequence and the exit work of the application, on a real
// app data folder: the order, the initial watch, the usage-data marker, the
// temp files of killed writes, the chat store's failure, and no OpenCode server
// left after exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <thread>

#include "app/application.h"
#include "chat/store.h"
#include "command_fixture.h"
#include "support/log.h"
#include "testkit/eventually.h"
#include "testkit/failing_file.h"
#include "testkit/loopback_http_server.h"
#include "testkit/opencode_env.h"
#include "testkit/small_disk.h"

namespace commands::testing {
namespace {

GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

using testkit::eventually;

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    logx::init(data / "grovekeep.log");
    // What an earlier run left: a project with its base workspace and a quick chat.
    auto registry =
        project::Registry::load(data / "registry.json", data / "worktrees", data / "quick-chats")
            .value();
    auto view = registry->add_project(repo.string());
    ASSERT_TRUE(view) << view.error();
    base_id = view->workspaces.at(0).id;
    auto quick = registry->create_quick_chat(std::nullopt);
    ASSERT_TRUE(quick) << quick.error();
    quick_id = quick->id;
  }

  std::unique_ptr<app::Application> make_app() {
    auto app = std::make_unique<app::Application>(app::LaunchOptions{.headless = true});
    app->set_data_dir(data);
    app->set_app_origin("http://127.0.0.1:47613");
    app->set_event_sink([this](std::string_view name, const Json& payload) {
      events.emitter().emit(name, payload);
    });
    app->set_start_observer([this](std::string_view name) {
      std::lock_guard lock(m_started_mutex);
      m_started.emplace_back(name);
    });
    return app;
  }

  support::Result<Json> call(app::Application& app, const std::string& name, Json args) {
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto done = answer->get_future();
    Call c{.name = name, .payload = std::move(args), .reply = [answer](support::Result<Json> r) {
             answer->set_value(std::move(r));
           }};
    if (!app.dispatcher().dispatch(c)) return support::fail("not handled");
    support::Result<Json> r = done.get();
    if (r) return support::materialize(*r);
    return r;
  }

  std::vector<std::string> started_services() {
    std::lock_guard lock(m_started_mutex);
    return m_started;
  }

  static telemetry::Settings analytics_settings(const testkit::LoopbackHttpServer& server) {
    telemetry::Settings settings = telemetry::build_settings();
    settings.endpoint = server.base_url();
    settings.website = "0b9f3c52-7e1a-4d2b-9c6f-5a8e1d3b7f20";
    return settings;
  }

  // The tags of the log file's lines that are not among the log's areas.
  std::vector<std::string> log_tags_outside_the_table() {
    static const std::set<std::string> kAreas = {"logx", "telemetry", "acp",   "tools",
                                                 "chat", "pr",        "github"};
    std::vector<std::string> outside;
    std::istringstream lines(read_text(data / "grovekeep.log"));
    for (std::string line; std::getline(lines, line);) {
      const size_t open = line.find(" [");
      const size_t close = line.find("] ", open);
      const std::string tag = open == std::string::npos || close == std::string::npos
                                  ? line
                                  : line.substr(open + 2, close - open - 2);
      if (!kAreas.contains(tag)) outside.push_back(tag);
    }
    return outside;
  }

  std::vector<std::string> git_event_ids() {
    std::vector<std::string> ids;
    for (const Json& p : events.payloads("workspace:git")) ids.push_back(p["workspaceId"]);
    return ids;
  }

  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path repo = make_repo_with_origin(dir.path(), "repo");
  std::string base_id;
  std::string quick_id;
  support::RecordingEmitter events;
  std::mutex m_started_mutex;
  std::vector<std::string> m_started;
};

TEST_F(StartUp, ServicesComeUpInOrderAndQuickChatsAreNotWatched) {
  write_text(data / "telemetry-opt-out", "");
  testkit::LoopbackHttpServer analytics(
      [](const testkit::RecordedRequest&) { return testkit::ScriptedResponse{.body = "{}"}; });
  auto app = make_app();
  app->set_telemetry_settings(analytics_settings(analytics));
  ASSERT_TRUE(app::start_services(*app));
  EXPECT_EQ(started_services(),
            (std::vector<std::string>{"registry", "telemetry", "servers", "watcher", "github",
                                      "chat", "supervisor"}));
  ASSERT_TRUE(eventually([&] { return !git_event_ids().empty(); })) << "the base was never watched";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(git_event_ids(), std::vector<std::string>{base_id});
  EXPECT_TRUE(fs::is_directory(data / "github"));
  // The marker turned usage events off for the whole run, "app_open" included: the endpoint
  // heard nothing (StartUp.AppOpenReachesTheEndpointWithoutTheMarker shows it would).
  EXPECT_EQ(show(call(*app, "telemetry_get_enabled", Json::object())), "ok false");
  EXPECT_EQ(analytics.requests().size(), 0u);
  // Start-up logs only under the log's own areas: no line for the services themselves.
  EXPECT_EQ(log_tags_outside_the_table(), std::vector<std::string>{});
  EXPECT_EQ(call(*app, "list_workspaces", Json::object())->size(), 2u);

  // The real supervisor's statuses make one sidebar row per workspace, in registry order.
  auto rows = call(*app, "get_sidebar_snapshot", Json::object());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["workspaceId"], base_id);
  EXPECT_EQ((*rows)[1]["workspaceId"], quick_id);
  EXPECT_EQ((*rows)[1]["session"]["activity"], "idle");

  // open_external goes through the shell's opener and its refusals.
  struct Case {
    Json args;
    std::string want;
  };
  for (const Case& c :
       std::vector<Case>{{{{"path", "relative/file"}}, "err refused to open a relative path"},
                         {{{"path", "-rf"}}, "err refused to open a value starting with \"-\""},
                         {{{"path", "javascript:alert(1)"}}, "err refused to open a relative path"},
                         {{{"path", repo.string()}, {"app", "sh -c reboot"}},
                          "err unknown application \"sh -c reboot\""}})
    EXPECT_EQ(show(call(*app, "open_external", c.args)), c.want) << c.args;
}

TEST_F(StartUp, TheFoldersOfAccountsAndWorktreesArePrivate) {
  // An earlier run left the github folder readable by everyone.
  fs::create_directories(data / "github");
  fs::permissions(data / "github", fs::perms(0755), fs::perm_options::replace);
  auto app = make_app();
  ASSERT_TRUE(app::start_services(*app));
  const std::string project_id = base_id.substr(0, base_id.size() - std::string("-base").size());
  auto ws = call(*app, "create_workspace", Json{{"projectId", project_id}});
  ASSERT_TRUE(ws) << ws.error();
  for (const fs::path& dir : {data / "github", data / "worktrees", data / "worktrees" / project_id})
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
}

TEST_F(StartUp, TempFilesOfAWriteThatWasKilledAreRemoved) {
  const pid_t dead = testkit::ended_process_pid();
  ASSERT_GT(dead, 0);
  const std::string registry = read_text(data / "registry.json");
  ASSERT_FALSE(registry.empty());
  // Each written in part before its writer was killed, with no rename after it.
  const std::vector<fs::path> leftovers = {
      data / ("registry.json.tmp-" + std::to_string(dead) + "-0"),
      data / "github" / ("accounts.json.tmp-" + std::to_string(dead) + "-0"),
  };
  for (const fs::path& leftover : leftovers) ASSERT_TRUE(write_text(leftover, "{\"projects\":["));
  auto app = make_app();
  ASSERT_TRUE(app::start_services(*app));
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(read_text(data / "registry.json"), registry);
  EXPECT_EQ(call(*app, "list_workspaces", Json::object())->size(), 2u);
}

TEST_F(StartUp, AppOpenReachesTheEndpointWithoutTheMarker) {
  testkit::LoopbackHttpServer analytics(
      [](const testkit::RecordedRequest&) { return testkit::ScriptedResponse{.body = "{}"}; });
  auto app = make_app();
  app->set_telemetry_settings(analytics_settings(analytics));
  ASSERT_TRUE(app::start_services(*app));
  ASSERT_TRUE(eventually([&] { return !analytics.requests().empty(); })) << "no app_open";
  const testkit::RecordedRequest sent = analytics.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/send");
  EXPECT_EQ(Json::parse(sent.body)["payload"]["name"], "app_open");
  EXPECT_EQ(show(call(*app, "telemetry_get_enabled", Json::object())), "ok true");
}

TEST_F(StartUp, AnUnopenableChatStoreFailsStartUpWithItsText) {
  fs::create_directories(data / "chat.db");  // a folder where the database should be
  auto app = make_app();
  auto status = app::start_services(*app);
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().text.empty());
  EXPECT_NE(app->services().registry, nullptr);
  EXPECT_NE(app->services().github, nullptr);
  EXPECT_EQ(app->services().chat, nullptr);
  EXPECT_EQ(app->services().supervisor, nullptr);
}

// What the start set aside reaches the page with the environment report it reads at boot, one
// notice per file, and the services start on what could be kept.
TEST_F(StartUp, WhatTheStartSetAsideIsToldToThePageAtBoot) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string id;  // of the one notice
    std::string title;
  };
  const std::vector<Case> cases = {
      {"registry.json cut short",
       [&] { write_text(data / "registry.json", read_text(data / "registry.json").substr(0, 40)); },
       "registry.json", "registry.json was damaged"},
      {"accounts.json not JSON", [&] { write_text(data / "github" / "accounts.json", "accounts"); },
       "accounts.json", "accounts.json was damaged"},
      {"chat.db of no bytes", [&] { write_text(data / "chat.db", ""); }, "chat.db",
       "The chat history was empty"},
      {"chat.db of other bytes", [&] { write_text(data / "chat.db", std::string(8192, 'x')); },
       "chat.db", "The chat history could not be read"},
      {"a journal of other bytes",
       [&] {
         ASSERT_TRUE(chat::store::ChatDb::open(data / "chat.db"));
         write_text(data / "chat.db-wal", std::string(64, 'j'));
       },
       "chat.db", "Part of the chat history could not be read"},
  };
  const std::string registry = read_text(data / "registry.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from what SetUp left, its copy included.
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().filename() != "grovekeep.log") fs::remove_all(entry.path());
    write_text(data / "registry.json", registry);
    write_text(data / "registry.json.bak", registry);
    fs::create_directories(data / "github");
    c.damage();

    auto app = make_app();
    ASSERT_TRUE(app::start_services(*app));
    auto report = call(*app, "probe_environment", Json::object());
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ((*report)["notices"].size(), 1u) << (*report)["notices"];
    const Json& notice = (*report)["notices"][0];
    EXPECT_EQ(notice["id"], c.id);
    EXPECT_EQ(notice["title"], c.title);
    EXPECT_TRUE(notice["text"].is_string());
    // The projects came back from the copy wherever registry.json was damaged.
    EXPECT_EQ(call(*app, "list_workspaces", Json::object())->size(), 2u);
  }
}

// A first start on a full disk fails at the chat store's first write, again and again. None of
// those starts leaves a chat.db behind, so the start once there is room finds nothing to set
// aside, and starts with nothing to say.
TEST_F(StartUp, StartsThatFailOnAFullDiskLeaveNoChatStoreBehind) {
  auto disk = testkit::SmallDisk::mount(2 << 20);
  if (!disk) {
    GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                 << disk.error();
  }
  const fs::path there = (*disk)->path() / "data";
  fs::create_directories(there);
  for (const char* name : {"registry.json", "registry.json.bak"})
    fs::copy_file(data / "registry.json", there / name);
  auto start = [&] {
    auto app = make_app();
    app->set_data_dir(there);
    auto status = app::start_services(*app);
    return std::make_pair(std::move(app), status);
  };
  auto chat_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(there))
      if (entry.path().filename().string().starts_with("chat.db"))
        names.push_back(entry.path().filename().string());
    return names;
  };
  (*disk)->fill();
  for (int attempt = 1; attempt <= 20; ++attempt) {
    SCOPED_TRACE("start " + std::to_string(attempt));
    auto [app, status] = start();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "could not open the chat history (" +
                                       (there / "chat.db").string() +
                                       "): database or disk is full");
    EXPECT_EQ(chat_files(), std::vector<std::string>{});
  }

  (*disk)->make_room();
  auto [app, status] = start();
  ASSERT_TRUE(status) << status.error();
  auto report = call(*app, "probe_environment", Json::object());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["notices"], Json::array());
  EXPECT_EQ(call(*app, "list_workspaces", Json::object())->size(), 2u);
  for (const std::string& name : chat_files()) EXPECT_FALSE(name.starts_with("chat.db.bad-"));
}

// A stored file the start cannot read fails it with the file and the system's text, and is left
// where it is: mending the fault brings everything back.
TEST_F(StartUp, AFileItCannotReadFailsTheStart) {
  fs::create_directories(data / "github");
  write_text(data / "github" / "accounts.json", "[]");
  for (const fs::path& file : {data / "registry.json", data / "github" / "accounts.json"}) {
    SCOPED_TRACE(file);
    const std::string before = read_text(file);
    auto failing = testkit::FailingFile::mount(file);
    if (!failing) GTEST_SKIP() << "a failing file is made with a bind mount: " << failing.error();
    auto app = make_app();
    auto status = app::start_services(*app);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "cannot read " + file.string() + ": Input/output error");
    EXPECT_EQ(app->services().chat, nullptr);
    failing->reset();
    EXPECT_EQ(read_text(file), before);
  }
  auto app = make_app();
  ASSERT_TRUE(app::start_services(*app));
  EXPECT_EQ(call(*app, "list_workspaces", Json::object())->size(), 2u);
}

TEST_F(StartUp, ExitStopsEveryOpenCodeServer) {
  testkit::prepend_path(GK_OPENCODE_BIN_DIR);
  use_opencode_home(g_env->home());
  auto app = make_app();
  ASSERT_TRUE(app::start_services(*app));
  const auto info = call(*app, "start_server", {{"workspaceId", base_id}});
  ASSERT_TRUE(info) << info.error();
  const std::set<pid_t> running = processes_in(repo);
  ASSERT_FALSE(running.empty());
  app::exit_work(*app, app::Exit::ForGood);
  EXPECT_EQ(show(call(*app, "list_servers", Json::object())), "ok []");
  for (pid_t pid : running)
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "process " << pid << " left";
}

}  // namespace
}  // namespace commands::testing
