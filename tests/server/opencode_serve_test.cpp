// The manager and the HTTP client against the real `opencode serve` (the pinned opencode-ai
// package), offline, with a configuration of its own in a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "server/opencode_http.h"
#include "server/process_probe.h"
#include "server/server_manager.h"
#include "testkit/opencode_env.h"
#include "testkit/processes.h"

namespace server {
namespace {

namespace fs = std::filesystem;
namespace http = engine::opencode_http;
using testing_support::eventually;
using testing_support::process_gone;
using testing_support::read_pid;
using testkit::processes_in;

// The product waits 20 s for a server's address; a test machine running many agents at once can
// take longer than that to start one, which says nothing of the code under test.
const ServerManagerOptions kPatient{.listen_timeout = std::chrono::seconds(90)};

class OpencodeServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testkit::prepend_path(GK_OPENCODE_BIN_DIR); }

  void SetUp() override {
    // A failure, not a skip: without the pinned agent these tests prove nothing.
    ASSERT_TRUE(fs::exists(fs::path(GK_OPENCODE_BIN_DIR) / "opencode"))
        << "the pinned opencode is not installed: run npm ci in tests/agent";
    // Set only after the check above has passed. When that check fails, the test body is skipped
    // but TearDown still runs, and it takes an empty m_root to mean that there is nothing to clean
    // up.
    m_root = fs::temp_directory_path() /
             ("gk-opencode-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    const fs::path home = m_root / "home";
    fs::create_directories(home / ".config" / "opencode");
    fs::create_directories(m_root / "ws");
    // canonical() needs an existing path, hence after the directory is created. It resolves
    // symbolic links, and the result serves both to start servers and to look for their processes.
    m_workspace = fs::canonical(m_root / "ws");
    testkit::apply_env(testkit::home_env(home));
    m_config = home / ".config" / "opencode" / "opencode.json";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test starts a server. It names no MCP servers, which is why the first test expects an empty
    // list.
    std::ofstream(m_config) << R"({"$schema": "https://opencode.ai/config.json"})";
  }

  void TearDown() override {
    if (m_root.empty()) return;
    // The test body's ServerManager is already destroyed here, so these are leftovers. They are
    // killed before the tree is removed so that none goes on writing into it.
    for (pid_t pid : processes_in(m_workspace)) ::kill(pid, SIGKILL);
    fs::remove_all(m_root);
  }

  // An MCP server of our own, started by opencode, that writes its pid to `pid_file`.
  void configure_mcp(const fs::path& pid_file) {
    // Replaces the file from SetUp, so call it before starting the server. The name "probe" is
    // part of the request paths used later. The four closing braces end environment, probe, mcp
    // and the root object.
    std::ofstream(m_config)
        << R"({"$schema": "https://opencode.ai/config.json", "mcp": {"probe": {)"
        << R"("type": "local", "enabled": true, "command": ["node", ")"
        << (fs::path(GK_SERVER_FIXTURES) / "mcp_server.js").string()
        << R"("], "environment": {"GK_MCP_PID_FILE": ")" << pid_file.string() << R"("}}}})";
  }

  fs::path m_root;
  fs::path m_workspace;
  fs::path m_config;
};

TEST_F(OpencodeServeTest, StartReuseStatusAndStopWithoutMcpServers) {
  ServerManager servers("http://127.0.0.1:4999", kPatient);
  auto info = servers.start("ws", m_workspace);
  ASSERT_TRUE(info) << info.error();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(info->base_url.rfind("http://127.0.0.1:", 0), 0u) << info->base_url;
  EXPECT_EQ(info->base_url, "http://127.0.0.1:" + std::to_string(info->port));
  EXPECT_NE(info->port, 0);

  // A second start under the same id must hand back the running server, seen here by its unchanged
  // address and port.
  auto again = servers.start("ws", m_workspace);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->base_url, info->base_url);

  auto mcp = http::mcp_status(info->base_url);
  ASSERT_TRUE(mcp) << mcp.error();
  EXPECT_TRUE(mcp->empty());
  auto lsp = http::lsp_status(info->base_url);
  // Only a readable answer is required; what the list holds is left open.
  EXPECT_TRUE(lsp) << lsp.error();

  // Taken before stop(), since afterwards there would be no process ids left to follow. The check
  // for a non-empty set keeps the loop below from passing without testing anything.
  const std::set<pid_t> running = processes_in(m_workspace);
  EXPECT_FALSE(running.empty());
  servers.stop("ws");
  EXPECT_FALSE(servers.status("ws").has_value());
  for (pid_t pid : running) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  // Any error will do here: the point is that nobody answers at the old address.
  auto after = http::get_text(info->base_url + "/mcp");
  EXPECT_FALSE(after);
}

TEST_F(OpencodeServeTest, ReportsAndSwitchesOurMcpServerAndStopTakesItDown) {
  const fs::path pid_file = m_root / "mcp.pid";
  configure_mcp(pid_file);
  ServerManager servers("http://127.0.0.1:4999", kPatient);
  auto info = servers.start("ws", m_workspace);
  ASSERT_TRUE(info) << info.error();

  auto connected = http::mcp_status(info->base_url);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_EQ(connected->size(), 1u);
  EXPECT_EQ(support::to_compact(http::to_json(connected->front())),
            R"({"name":"probe","status":"connected","error":null})");
  // Read after the status says "connected", by which time the MCP server has started and written
  // its file.
  const auto mcp_pid = read_pid(pid_file);
  ASSERT_TRUE(mcp_pid.has_value());

  ASSERT_TRUE(http::post(info->base_url, "/mcp/probe/disconnect"));
  auto disconnected = http::mcp_status(info->base_url);
  ASSERT_TRUE(disconnected) << disconnected.error();
  ASSERT_EQ(disconnected->size(), 1u);
  // A disconnected server stays in the list with another status instead of disappearing from it.
  EXPECT_EQ(disconnected->front().status, "disabled");

  ASSERT_TRUE(http::post(info->base_url, "/mcp/probe/connect"));
  auto reconnected = http::mcp_status(info->base_url);
  ASSERT_TRUE(reconnected) << reconnected.error();
  EXPECT_EQ(reconnected->front().status, "connected");
  EXPECT_EQ(http::post(info->base_url, "/mcp/nobody/connect").error().text, "HTTP 404 Not Found");

  // Read again because connecting may have started a new process, which overwrites the file. The
  // earlier pid could already be gone and would then prove nothing about stop().
  const auto live_mcp = read_pid(pid_file);
  ASSERT_TRUE(live_mcp.has_value());
  servers.stop("ws");
  EXPECT_TRUE(eventually([&] { return process_gone(*live_mcp); }));
  // Stopping has to clear the whole workspace, not just the MCP process followed above.
  EXPECT_TRUE(eventually([&] { return processes_in(m_workspace).empty(); }));
}

TEST_F(OpencodeServeTest, TwoWorkspacesGetServersOfTheirOwn) {
  fs::create_directories(m_root / "ws2");
  const fs::path second = fs::canonical(m_root / "ws2");
  ServerManager servers("http://127.0.0.1:4999", kPatient);
  auto a = servers.start("a", m_workspace);
  ASSERT_TRUE(a) << a.error();
  auto b = servers.start("b", second);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->port, b->port);
  EXPECT_EQ(servers.list().size(), 2u);
  // The second server must answer on its own address while the first is still running.
  ASSERT_TRUE(http::mcp_status(b->base_url));

  servers.shutdown_all();
  EXPECT_TRUE(servers.list().empty());
  EXPECT_TRUE(eventually([&] { return processes_in(second).empty(); }));
  // TearDown looks only in m_workspace, so this test clears its second directory itself. After a
  // clean shutdown the loop finds nothing.
  for (pid_t pid : processes_in(second)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace server
