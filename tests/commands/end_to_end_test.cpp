// The whole application through its bridge, as the page drives it: the real
// `grovekeep --headless`, the real `opencode` agent answering through the
// scripted model, real git. Adds a project, works in a new workspace's chat,
// commits, quits, and finds everything again after a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <thread>

#include "command_fixture.h"
#include "support/process/process.h"
#include "testkit/eventually.h"
#include "testkit/opencode_env.h"
#include "testkit/processes.h"

namespace commands::testing {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The folder that holds the agent's npm install; SetUp looks for the opencode program below it.
const fs::path kAgentDir = AGENT_DIR;

// One page's connection to the bridge: commands answered in order, events
// kept as they arrive.
class Page {
 public:
  explicit Page(const std::string& boot_url) {
    const std::string rest = boot_url.substr(std::string("http://").size());
    m_host = rest.substr(0, rest.find('/'));
    const std::string port = m_host.substr(m_host.find(':') + 1);
    const std::string target = rest.substr(rest.find('/'));

    tcp::resolver resolver(m_io);
    // The connection goes to the loopback address whatever host the URL names; that host is used
    // only in the request headers.
    const auto endpoints = resolver.resolve("127.0.0.1", port);
    {
      beast::tcp_stream http_stream(m_io);
      http_stream.connect(endpoints);
      // The 11 is Beast's way of writing HTTP version 1.1.
      beast::http::request<beast::http::empty_body> request{beast::http::verb::get, target, 11};
      request.set(beast::http::field::host, m_host);
      beast::http::write(http_stream, request);
      beast::flat_buffer buffer;
      beast::http::response<beast::http::string_body> response;
      beast::http::read(http_stream, buffer, response);
      const std::string cookie(response[beast::http::field::set_cookie]);
      // Keeps the name and value in front of the first semicolon and drops the attributes, as a
      // browser does when it sends a cookie back. Without a Set-Cookie header the result is empty,
      // which cookie_given reports.
      m_cookie = cookie.substr(0, cookie.find(';'));
    }
    net::connect(m_ws.next_layer(), endpoints);
    // The decorator edits the upgrade request while the handshake builds it, so it has to be set
    // before the handshake. It adds the cookie and the origin that a page loaded from this host
    // would send.
    m_ws.set_option(
        beast::websocket::stream_base::decorator([this](beast::websocket::request_type& r) {
          r.set(beast::http::field::cookie, m_cookie);
          r.set(beast::http::field::origin, "http://" + m_host);
        }));
    m_ws.handshake(m_host, "/bridge");
    m_ws.text(true);
    // Started last, because the reader must not touch the stream before the handshake is complete.
    m_reader = std::thread([this] { read_loop(); });
  }

  ~Page() {
    // The application may have closed its end already, so errors from closing are expected and
    // dropped.
    beast::error_code ignored;
    m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    m_ws.next_layer().close(ignored);
    // The join has to follow the shutdown: read_loop sits in a blocking read and returns only when
    // that read fails. Destroying a thread that was not joined would end the whole test program.
    if (m_reader.joinable()) m_reader.join();
  }

  bool cookie_given() const { return !m_cookie.empty(); }

  // Gives the message a fresh id, writes it and sleeps until the reader has stored an answer under
  // that id. An "err" field becomes a failed Result, "ok" becomes the value, and an answer with
  // neither gives null. A timeout is also a failed Result, so callers can report it like any other
  // error.
  support::Result<Json> send(Json message, std::chrono::milliseconds limit = 60s) {
    const int64_t id = ++m_next_id;
    message["id"] = id;
    {
      // Beast allows one write at a time on a stream. This lock is separate from m_mutex so that
      // the reader can go on storing messages during a write.
      std::lock_guard lock(m_write_mutex);
      m_ws.write(net::buffer(message.dump()));
    }
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so an answer that came between the write and this
    // lock is not missed.
    if (!m_changed.wait_for(lock, testkit::scaled(limit), [&] { return m_answers.count(id) > 0; }))
      return support::fail("no answer to " + message.dump());
    Json answer = m_answers[id];
    if (answer.contains("err")) return support::fail(answer["err"].get<std::string>());
    return answer.value("ok", Json());
  }

  support::Result<Json> call(const std::string& cmd, Json args = Json::object()) {
    return send(Json{{"cmd", cmd}, {"args", std::move(args)}});
  }

  // Waits for the bridge to confirm, so the subscription stands before the caller's next command
  // can cause events.
  void listen(const std::string& event) {
    auto ok = send(Json{{"listen", event}});
    ASSERT_TRUE(ok) << ok.error();
  }

  // The first event of that name whose payload satisfies `match`, waiting up to `limit`.
  std::optional<Json> wait_event(const std::string& name,
                                 const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = 90s) {
    std::unique_lock lock(m_mutex);
    std::optional<Json> found;
    // Each wake searches from the oldest event, and events are never removed. One that arrived
    // before this call therefore counts, and a repeated call can find the same one again. A limit
    // of 0 ms still searches once, which makes the call a poll. The match function runs with
    // m_mutex held, so it must not call back into this Page.
    m_changed.wait_for(lock, testkit::scaled(limit), [&] {
      for (const Json& e : m_events)
        if (e["event"] == name && match(e["payload"])) {
          found = e["payload"];
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  // Sorts incoming frames into events and answers until the stream fails, which is also how the
  // destructor ends it. Callers still waiting at that point are not told and run into their own
  // time limits.
  void read_loop() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code error;
      m_ws.read(buffer, error);
      if (error) return;
      // Parsing with exceptions switched off turns bad text into a discarded value. That value has
      // neither key, so it ends in the failure branch below instead of throwing on this thread.
      Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      std::lock_guard lock(m_mutex);
      if (message.contains("event"))
        m_events.push_back(std::move(message));
      else if (message.contains("id") && message["id"].is_number_integer()) {
        // The id is copied out first, because the message is moved into the map on the next line.
        const int64_t id = message["id"].get<int64_t>();
        m_answers[id] = std::move(message);
      } else
        ADD_FAILURE() << "unexpected frame: " << message.dump();
      // Both send and wait_event sleep on this variable with different conditions, so all of them
      // have to be woken.
      m_changed.notify_all();
    }
  }

  net::io_context m_io;
  // Built from m_io, which therefore has to be declared before it.
  beast::websocket::stream<tcp::socket> m_ws{m_io};
  std::string m_host;
  std::string m_cookie;
  std::mutex m_write_mutex;
  std::atomic<int64_t> m_next_id{0};
  std::mutex m_mutex;  // guards the two fields below
  std::condition_variable m_changed;
  std::map<int64_t, Json> m_answers;
  std::vector<Json> m_events;
  std::thread m_reader;
};

// Gives each test its own home folder, repository and scripted model. Processes are not started in
// SetUp: a test calls start, and may call it again after quit to see what survived on disk.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing install shows up as
    // this one message.
    ASSERT_TRUE(fs::exists(kAgentDir / "node_modules/.bin/opencode"))
        << "the test agent is not installed: run `npm ci` in " << kAgentDir;
    // An ASSERT inside start leaves only that helper. The wrapper stops SetUp as well, before the
    // model's port is written into the configuration.
    ASSERT_NO_FATAL_FAILURE(m_model.start(kAgentDir));
    write_text(home / ".config/opencode/opencode.json",
               testkit::scripted_opencode_config(m_model.port()).dump(2));
    // The application's git finds its identity where a user keeps it.
    write_text(home / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.test\n");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Made only after HOME and GIT_CONFIG_NOSYSTEM are set, so that git commands inheriting this
    // environment read the test's identity and not the settings of the machine.
    repo = make_repo_with_origin(dir.path(), "repo");
  }

  // Starts the application and opens its page.
  std::unique_ptr<Page> start() {
    std::vector<support::EnvChange> env = testkit::offline_opencode_env(home, kAgentDir);
    // No fixed port is assumed: the page takes whichever one the boot URL names, so runs do not
    // compete for a port number.
    env.insert(env.end(), {{"GROVEKEEP_PORT", "0"},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SHELL", "/bin/sh"}});
    auto app = support::Child::spawn(support::SpawnOptions{.program = GROVEKEEP_BIN,
                                                           .args = {"--headless"},
                                                           .env = env,
                                                           .stderr_mode = support::Stdio::Inherit});
    // A failure returns nullptr after an EXPECT, since ASSERT cannot be used in a function that
    // returns a value. Callers have to check the page before using it.
    EXPECT_TRUE(app) << app.error();
    if (!app) return nullptr;
    m_app = std::move(*app);
    // Blocks until the application prints its first line. That line has to be the boot URL, and
    // the bridge has to accept connections by then, because Page connects at once.
    auto line = m_app->out().read_line();
    EXPECT_TRUE(line && *line) << "no boot URL";
    if (!line || !*line) return nullptr;
    auto page = std::make_unique<Page>(**line);
    EXPECT_TRUE(page->cookie_given());
    return page;
  }

  // SIGTERM, as a desktop session ends the app; the exit work then runs.
  void quit() {
    ::kill(m_app->pid(), SIGTERM);
    auto status = m_app->wait();
    ASSERT_TRUE(status) << status.error();
    // Being ended by the signal itself would not count as an exit, so this requires the
    // application to handle SIGTERM and finish with code 0.
    ASSERT_TRUE(std::holds_alternative<support::Exited>(*status));
    EXPECT_EQ(std::get<support::Exited>(*status).code, 0);
    m_app.reset();
  }

  // Declared first because home is derived from it. Being destroyed last, the folder outlasts the
  // model server and the application that use it.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path repo;
  testkit::ModelServer m_model;
  std::unique_ptr<support::Child> m_app;
};

TEST_F(EndToEnd, ProjectWorkspaceChatCommitAndRestart) {
  std::string ws_id;
  fs::path ws_path;
  {
    auto page = start();
    ASSERT_TRUE(page);
    // Subscribes before doing anything, so that no event of the first command or turn can be lost.
    for (const char* e :
         {"chat:entry", "chat:block", "chat:turn", "workspace:session", "workspace:git"})
      page->listen(e);

    auto project = page->call("add_project", {{"path", repo.string()}});
    ASSERT_TRUE(project) << project.error();
    auto ws = page->call("create_workspace", {{"projectId", (*project)["id"]}});
    ASSERT_TRUE(ws) << ws.error();
    ws_id = (*ws)["id"];
    ws_path = (*ws)["path"].get<std::string>();
    const std::string branch = (*ws)["branch"];
    EXPECT_TRUE(fs::is_directory(ws_path));
    // The new workspace has to be checked out on the branch that the application reported; git
    // ends its output with a line break.
    EXPECT_EQ(git_ok(ws_path, {"rev-parse", "--abbrev-ref", "HEAD"}), branch + "\n");

    auto opened = page->call("chat_open", {{"workspaceId", ws_id}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["entries"], Json::array());
    auto sent =
        page->call("chat_send", {{"workspaceId", ws_id}, {"display", "hello"}, {"sent", "hello"}});
    ASSERT_TRUE(sent) << sent.error();

    // Other workspaces, such as the project's own, can send events too, so each wait filters by
    // id.
    auto of_ws = [&](const Json& p) { return p["workspaceId"] == ws_id; };
    EXPECT_TRUE(page->wait_event(
        "chat:entry", [&](const Json& p) { return of_ws(p) && p["entry"]["type"] == "user"; }));
    EXPECT_TRUE(page->wait_event("chat:block", of_ws));
    auto turn = page->wait_event("chat:turn", of_ws);
    ASSERT_TRUE(turn) << "the turn never ended";
    EXPECT_EQ((*turn)["status"], "completed");
    EXPECT_TRUE(page->wait_event(
        "workspace:session", [&](const Json& p) { return of_ws(p) && p["activity"] == "idle"; }));

    // Written directly to disk and not through a command, so the event that follows has to come
    // from the application noticing the change.
    write_text(ws_path / "notes.txt", "from the test\n");
    EXPECT_TRUE(page->wait_event("workspace:git", [&](const Json& p) {
      return of_ws(p) && p["diffStat"]["files"].get<int>() >= 1;
    })) << "no git event for the change";
    auto committed =
        page->call("commit_workspace", {{"workspaceId", ws_id}, {"message", "add notes"}});
    ASSERT_TRUE(committed) << committed.error();
    // The %s format prints only the subject line of the newest commit.
    EXPECT_EQ(git_ok(ws_path, {"log", "-1", "--format=%s"}), "add notes\n");
    quit();
  }
  // No agent or server outlives the application.
  EXPECT_TRUE(testkit::eventually([&] { return processes_in(ws_path).empty(); }, 20s, 50ms))
      << processes_in(ws_path).size() << " processes left in the workspace";

  // A new process and a new Page with no stored events, so everything read from here on was kept
  // on disk.
  auto page = start();
  ASSERT_TRUE(page);
  auto projects = page->call("list_projects");
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 1u);
  // The first entry is the project's own workspace and the second is the one created above, hence
  // index 1 on the next check.
  ASSERT_EQ((*projects)[0]["workspaces"].size(), 2u);
  EXPECT_EQ((*projects)[0]["workspaces"][1]["id"], ws_id);
  auto history = page->call("chat_open", {{"workspaceId", ws_id}});
  ASSERT_TRUE(history) << history.error();
  // At least the user's message and the agent's reply, in that order. The size is asserted first
  // because both are then read by index.
  ASSERT_GE((*history)["entries"].size(), 2u);
  EXPECT_EQ((*history)["entries"][0]["display"], "hello");
  EXPECT_EQ((*history)["entries"][1]["type"], "assistant");
  EXPECT_EQ((*history)["entries"][1]["status"], "completed");
  quit();
}

// A NUL character that the page sends arrives whole: refused where it would cut a path or a git
// argument, kept where the text is data.
TEST_F(EndToEnd, NulTextsThroughTheBridgeAreRefusedOrKeptWhole) {
  using namespace std::string_literals;
  auto page = start();
  ASSERT_TRUE(page);
  // The s suffix matters: it makes a string with its full length, where a plain literal would end
  // at the NUL and send a valid path.
  auto refused = page->call("add_project", {{"path", repo.string() + "\0junk"s}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "invalid args `path` for command `add_project`: a NUL character is not allowed here");
  // An empty list shows that the refused call added nothing. If list_projects itself failed,
  // value_or would give null, which differs from an empty array.
  EXPECT_EQ(page->call("list_projects").value_or(Json()), Json::array());

  auto project = page->call("add_project", {{"path", repo.string()}});
  ASSERT_TRUE(project) << project.error();
  const std::string base = (*project)["id"].get<std::string>() + "-base";
  // Leaves a real change in the repository, so an unchanged commit count cannot be explained by
  // having nothing to commit.
  write_text(repo / "notes.txt", "new\n");
  const std::string commits = git_ok(repo, {"rev-list", "--count", "HEAD"});
  auto commit = page->call("commit_workspace", {{"workspaceId", base}, {"message", "a\0b"s}});
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().text,
            "invalid args `message` for command `commit_workspace`: a NUL character is not "
            "allowed here");
  EXPECT_EQ(git_ok(repo, {"rev-list", "--count", "HEAD"}), commits);

  auto named = page->call("rename_workspace", {{"workspaceId", base}, {"name", "x\0y"s}});
  ASSERT_TRUE(named) << named.error();
  auto projects = page->call("list_projects");
  ASSERT_TRUE(projects) << projects.error();
  // The name is only data, so all three characters must come back, including the NUL in the
  // middle.
  EXPECT_EQ((*projects)[0]["workspaces"][0]["name"], "x\0y"s);
  quit();
}

// A folder the person adds may come with any configuration; watching it and showing its changes
// must not run the hook it names.
TEST_F(EndToEnd, AddingARepositoryRunsNoHookOfItsConfiguration) {
  const fs::path marker = dir.path() / "fsmonitor-ran";
  // Git treats this setting as a command to run when it looks for changes. It would create the
  // marker and then fail because of the final false. The test itself must not run git status or
  // the like here, since that would create the marker too.
  git_ok(repo, {"config", "core.fsmonitor", "touch '" + marker.string() + "'; false"});
  auto page = start();
  ASSERT_TRUE(page);
  page->listen("workspace:git");
  auto project = page->call("add_project", {{"path", repo.string()}});
  ASSERT_TRUE(project) << project.error();
  const std::string base = (*project)["id"].get<std::string>() + "-base";
  ASSERT_TRUE(page->call("set_active_workspace", {{"workspaceId", base}}));
  write_text(repo / "README.md", "changed\n");
  write_text(repo / "notes.txt", "new\n");
  // Waits for the event that shows both files, the edited README.md and the new notes.txt. An
  // earlier event that had seen only one of them is passed over.
  EXPECT_TRUE(page->wait_event("workspace:git", [&](const Json& p) {
    return p["workspaceId"] == base && p["diffStat"]["files"].get<int>() == 2 &&
           p["changes"].size() == 2;
  })) << "the watcher never showed the changes";
  // Goes through the commands that show a workspace's state, each of which could lead to the hook
  // by its own route.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"workspace_changes", {{"workspaceId", base}}},
           {"workspace_diff_stat", {{"workspaceId", base}}},
           {"workspace_files", {{"workspaceId", base}}},
           {"workspace_file_diff", {{"workspaceId", base}, {"file", "README.md"}}},
           {"get_sidebar_snapshot", Json::object()},
       }) {
    auto answered = page->call(cmd, args);
    EXPECT_TRUE(answered) << cmd << ": " << answered.error();
  }
  EXPECT_FALSE(fs::exists(marker)) << "the repository's fsmonitor hook ran";
  quit();
  // Checked again because the work done on exit could have run git after the first check.
  EXPECT_FALSE(fs::exists(marker)) << "the repository's fsmonitor hook ran";
}

// Has the agent of a new workspace run `tool` as a shell command (in a session of its own, so a
// group kill misses it), answering its permission request; true once the command runs.
bool run_tool(Page& page, const fs::path& repo, const std::string& tool) {
  page.listen("chat:permission");
  auto project = page.call("add_project", {{"path", repo.string()}});
  EXPECT_TRUE(project) << project.error();
  // A failed project is passed on as the workspace result, so its error is reported and one check
  // covers both steps.
  auto ws = project ? page.call("create_workspace", {{"projectId", (*project)["id"]}}) : project;
  EXPECT_TRUE(ws) << ws.error();
  if (!ws) return false;
  const std::string ws_id = (*ws)["id"];
  EXPECT_TRUE(page.call("chat_open", {{"workspaceId", ws_id}}));
  // The command travels in the text that is sent, not in the one displayed, behind the
  // RUN_COMMAND: prefix.
  auto sent =
      page.call("chat_send",
                {{"workspaceId", ws_id}, {"display", "run it"}, {"sent", "RUN_COMMAND:" + tool}});
  EXPECT_TRUE(sent) << sent.error();
  bool answered = false;
  return testkit::eventually(
      [&] {
        // Stored events stay in the page, so without this flag every round would find the same
        // request and answer it again.
        if (!answered) {
          // A limit of 0 ms only looks at what has arrived, so each round still gets to the
          // process check below.
          if (auto asked = page.wait_event(
                  "chat:permission", [](const Json&) { return true; }, 0ms)) {
            answered = true;
            auto ok = page.call("chat_answer_permission",
                                {{"workspaceId", ws_id},
                                 {"requestId", (*asked)["requestId"]},
                                 {"optionId", (*asked)["options"][0]["optionId"]}});
            EXPECT_TRUE(ok) << ok.error();
          }
        }
        // The process list decides, not the agent's word: the function succeeds only once the
        // command really exists.
        return !testkit::processes_running(tool).empty();
      },
      90s, 20ms);
}

TEST_F(EndToEnd, NothingTheAgentStartedOutlivesTheApplication) {
  // Each test sleeps for a length of its own, so that searching for this text does not find the
  // other test's process.
  const std::string tool = "sleep 3145";
  {
    auto page = start();
    ASSERT_TRUE(page);
    ASSERT_TRUE(run_tool(*page, repo, tool)) << tool << " never ran";
    quit();
  }
  // An EXPECT and not an ASSERT, so that the clean-up loop below runs and no sleep is left behind
  // after a failure.
  EXPECT_TRUE(
      testkit::eventually([&] { return testkit::processes_running(tool).empty(); }, 20s, 50ms))
      << tool << " outlived the application";
  for (pid_t pid : testkit::processes_running(tool)) ::kill(pid, SIGKILL);
}

// The keeper between the core and the agent ends whatever the agent leaves; killed outright, it
// cannot, and what it kept comes to the core, which ends it.
TEST_F(EndToEnd, WhatAKilledKeeperKeptEndsWithoutIt) {
  const std::string tool = "sleep 3146";
  auto page = start();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run_tool(*page, repo, tool)) << tool << " never ran";
  const auto running = testkit::processes_running(tool);
  ASSERT_FALSE(running.empty());
  pid_t keeper = *running.begin();
  // Climbs from the tool to its parent, then to that one's parent, until a process named gk-keeper
  // is found. Reaching process 1 means that there is none.
  while (keeper > 1) {
    auto stat = testkit::process_stat(keeper);
    ASSERT_TRUE(stat) << "the tool's ancestry broke off at " << keeper;
    if (stat->name == "gk-keeper") break;
    keeper = stat->parent;
  }
  // Has to come before the kill: a pid of 0 or 1 would aim the signal at the test's own process
  // group or at the system's first process.
  ASSERT_GT(keeper, 1) << "no keeper above " << tool;
  ::kill(keeper, SIGKILL);
  // The application is still running here, so the tool has to end through it and not through the
  // exit work. The quit that follows also shows that losing a keeper does not spoil a normal exit.
  EXPECT_TRUE(
      testkit::eventually([&] { return testkit::processes_running(tool).empty(); }, 20s, 50ms))
      << tool << " outlived its killed keeper";
  quit();
  EXPECT_TRUE(testkit::processes_running(tool).empty()) << tool << " outlived the application";
  for (pid_t pid : testkit::processes_running(tool)) ::kill(pid, SIGKILL);
}

// A project's MCP server, started by its workspace's OpenCode server, ends with the core also
// when the core is killed outright, though it outlives the end of its own input.
TEST_F(EndToEnd, AProjectsMcpServerEndsWithAKilledCore) {
  const fs::path pid_file = dir.path() / "mcp.pid";
  const auto node = support::find_executable("node");
  ASSERT_TRUE(node) << "node is not on PATH";
  // The server is told where to write its process id, which is how the test finds it, and to keep
  // running after its input closes. Closing the pipe is therefore not enough to end it.
  const Json local = {
      {"type", "local"},
      {"enabled", true},
      {"command", {node->string(), MCP_SERVER_JS}},
      {"environment", {{"GK_MCP_PID_FILE", pid_file.string()}, {"GK_MCP_OUTLIVE_INPUT", "1"}}}};
  write_text(repo / "opencode.json", Json{{"mcp", {{"probe", local}}}}.dump(2));
  auto page = start();
  ASSERT_TRUE(page);
  const auto project = page->call("add_project", {{"path", repo.string()}});
  ASSERT_TRUE(project) << project.error();
  const Json ws = {{"workspaceId", (*project)["workspaces"][0]["id"]}};
  // Uses send directly because call has no time limit parameter, and starting the server gets 120
  // seconds instead of the usual 60.
  const auto server = page->send(Json{{"cmd", "start_server"}, {"args", ws}}, 120s);
  ASSERT_TRUE(server) << server.error();
  // Returns 0 as long as the file holds no process id.
  const auto mcp_pid = [&]() -> pid_t {
    const std::string text = read_text(pid_file);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  };
  // Connects explicitly only if starting the server has not already brought the MCP server up. The
  // answer is ignored because the process id file is what counts.
  if (mcp_pid() == 0)
    (void)page->call("mcp_connect", {{"workspaceId", ws["workspaceId"]}, {"name", "probe"}});
  ASSERT_TRUE(testkit::eventually([&] { return mcp_pid() != 0; }, 90s, 50ms))
      << "the MCP server never started";
  const pid_t mcp = mcp_pid();
  // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH counts as
  // gone; a refusal for lack of permission would mean that it is still there.
  const auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  // Makes sure that the server is alive before the core is killed; otherwise the later check would
  // pass without proving anything.
  ASSERT_FALSE(gone(mcp));

  ::kill(m_app->pid(), SIGKILL);
  (void)m_app->wait();
  m_app.reset();
  EXPECT_TRUE(testkit::eventually([&] { return gone(mcp); }, 20s, 50ms))
      << "the MCP server outlived the core";
  // Resolves symbolic links, so that the folder can be compared with the real paths the system
  // reports for processes.
  const fs::path folder = fs::canonical(repo);
  EXPECT_TRUE(testkit::eventually([&] { return testkit::processes_in(folder).empty(); }, 20s, 50ms))
      << "the OpenCode server outlived the core";
  // Clears away whatever survived a failed check, so that later tests do not meet it.
  if (!gone(mcp)) ::kill(mcp, SIGKILL);
  for (pid_t pid : testkit::processes_in(folder)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace commands::testing
