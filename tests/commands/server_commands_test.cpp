// Server and tool commands against the real `opencode serve`.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "testkit/opencode_env.h"

namespace commands::testing {
namespace {

// Takes one workspace's server through start, reuse, restart and stop, and checks which tool
// commands start a server and which need one running. Commands go through the dispatcher, while
// the harness's server registry is also used directly to plant a server or look for one. The
// program's folder goes on PATH once for the suite, and each test sets the opencode home before it
// starts anything.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

struct ServerCommands : ::testing::Test {
  static void SetUpTestSuite() { testkit::prepend_path(GK_OPENCODE_BIN_DIR); }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(GK_OPENCODE_BIN_DIR) / "opencode"))
        << "the pinned opencode is not installed: run npm ci in tests/agent";
    use_opencode_home(g_env->home());
  }
  // The servers run inside the repository folder, so they are stopped before the fixture's
  // members, and that folder with them, are destroyed.
  void TearDown() override { h.servers.shutdown_all(); }

  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  // This initialiser already runs add_project, so it has to come after the harness and the
  // repository.
  std::string ws =
      h.ok("add_project", {{"path", repo.string()}})["id"].get<std::string>() + "-base";
};

TEST_F(ServerCommands, StartReusesRestartReplacesStopForgets) {
  EXPECT_EQ(show(h.call("start_server", {{"workspaceId", "nope"}})), "err unknown workspace");
  // A known workspace without a server answers null, not an error.
  EXPECT_EQ(show(h.call("server_status", {{"workspaceId", ws}})), "ok null");
  const Json first = h.ok("start_server", {{"workspaceId", ws}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["workspace_id"], ws);
  EXPECT_EQ(h.ok("start_server", {{"workspaceId", ws}}), first);
  EXPECT_EQ(h.ok("list_servers"), Json::array({first}));

  const std::set<pid_t> old = processes_in(repo);
  // An empty set would let the loop below pass without comparing anything.
  ASSERT_FALSE(old.empty());
  const Json restarted = h.ok("restart_server", {{"workspaceId", ws}});
  // A new process (the port may well be the same one again).
  for (pid_t pid : processes_in(repo)) EXPECT_EQ(old.count(pid), 0u) << pid;
  EXPECT_EQ(h.ok("server_status", {{"workspaceId", ws}}), restarted);
  EXPECT_EQ(show(h.call("touch_server", {{"workspaceId", ws}})), "ok null");

  EXPECT_EQ(show(h.call("stop_server", {{"workspaceId", ws}})), "ok null");
  EXPECT_EQ(show(h.call("server_status", {{"workspaceId", ws}})), "ok null");
  // Stopping again with nothing running still succeeds.
  EXPECT_EQ(show(h.call("stop_server", {{"workspaceId", ws}})), "ok null");
  EXPECT_EQ(h.ok("list_servers"), Json::array());
}

TEST_F(ServerCommands, RestartOfAnUnknownWorkspaceStillStopsItsServer) {
  // A server kept under an id the registry no longer knows.
  ASSERT_TRUE(h.servers.start("gone", repo));
  // The call fails, yet the server is gone afterwards, so the stop must not depend on the id being
  // found.
  EXPECT_EQ(show(h.call("restart_server", {{"workspaceId", "gone"}})), "err unknown workspace");
  EXPECT_FALSE(h.servers.status("gone").has_value());
}

TEST_F(ServerCommands, ToolsStartTheServerAndMcpSwitchesNeedOne) {
  EXPECT_EQ(show(h.call("mcp_connect", {{"workspaceId", ws}, {"name", "probe"}})),
            "err server not running");
  EXPECT_EQ(show(h.call("mcp_disconnect", {{"workspaceId", ws}, {"name", "probe"}})),
            "err server not running");
  EXPECT_FALSE(h.servers.status(ws).has_value()) << "an MCP switch never starts a server";
  EXPECT_EQ(show(h.call("workspace_tools", {{"workspaceId", "nope"}})), "err unknown workspace");

  const Json tools = h.ok("workspace_tools", {{"workspaceId", ws}});
  EXPECT_EQ(tools["mcp"], Json::array());
  EXPECT_TRUE(tools["lsp"].is_array());
  EXPECT_TRUE(h.servers.status(ws).has_value());
  // A server that knows no MCP server of that name refuses with its status.
  const auto refused = h.call("mcp_connect", {{"workspaceId", ws}, {"name", "no such/one"}});
  // The message is evaluated only when the assertion fails, which is when there is a value to
  // dereference.
  ASSERT_FALSE(refused.has_value()) << refused->dump();
  EXPECT_EQ(refused.error().text.rfind("HTTP ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace commands::testing
