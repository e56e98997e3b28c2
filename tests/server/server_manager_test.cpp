/*
 * Runs a ServerManager against a stub script in place of opencode and judges it by the files and
 * processes that result. A fixture test first prepares a workspace folder, where `mode` and `url`
 * steer the stub, then calls start() and reads files such as `pid`, `args` and `launches` back
 * from that same folder. Idle time comes from m_now, which the tests set by hand, so the idle
 * limit is crossed without waiting for it. Process checks made directly after a call demand that
 * the work was finished when the call returned; those inside eventually() allow a delay. The URL
 * and JSON tests need no process.
 */
#include "server/server_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "server/listening_url.h"
#include "server/process_probe.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::process_gone;
using testing_support::read_pid;
using testing_support::read_text;
using testing_support::running_keepers;

// Comes back as the last --cors value in the argument test, so the two literals must change
// together.
constexpr const char* kOrigin = "http://127.0.0.1:4999";

// GoogleTest builds a new fixture object for each test, so the folder and the clock start afresh.
// Managers are locals of the test bodies and are destroyed before TearDown() and before m_now,
// which their clock reads.
class ServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes that run side by side apart, and the test name keeps the tests
    // of one process apart.
    m_root = fs::temp_directory_path() /
             ("gk-servers-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Pids are reused, so a killed run may have left this very folder. Old contents would make
    // copy_file() throw on the existing stub and would add to the launch counts.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    m_stub = m_root / "opencode-stub";
    fs::copy_file(fs::path(GK_SERVER_FIXTURES) / "stub_opencode.sh", m_stub);
    // Replaces the copied mode by read, write and execute for the owner; without the execute bit
    // the stub could not be spawned.
    fs::permissions(m_stub, fs::perms::owner_all);
  }

  // Runs after the test body, also when an ASSERT ended it early, so a local manager has already
  // been destroyed by now.
  void TearDown() override {
    // Whatever a failed test left running must not outlive it.
    for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
      const auto name = entry.path().filename();
      if (name == "pid" || name == "grandchild") {
        // The signal goes to one pid and not to a group, which is why the server and its child are
        // looked up separately. read_pid() gives nothing for a file that never gets its line
        // break, and that file is then passed over.
        if (auto pid = read_pid(entry.path()); pid && !process_gone(*pid)) ::kill(*pid, SIGKILL);
      }
    }
    // Has to follow the loop, which takes the pids from files in this folder.
    fs::remove_all(m_root);
  }

  // The clock reads m_now at every call, so a later assignment moves the time of a manager that
  // already exists. Tests that need another timeout or program change the returned copy before
  // they construct the manager.
  ServerManagerOptions options() {
    return ServerManagerOptions{.program = m_stub.string(),
                                .clock = [this] { return m_now.load(); }};
  }

  // A workspace folder whose stub server behaves as `mode` says and announces `url`.
  fs::path workspace(const std::string& name, const std::string& mode = "",
                     const std::string& url = "") {
    const fs::path dir = m_root / name;
    fs::create_directories(dir);
    if (!mode.empty()) std::ofstream(dir / "mode") << mode;
    if (!url.empty()) std::ofstream(dir / "url") << url;
    return dir;
  }

  // Counts line breaks, one for each start of the stub: a file with two finished lines gives 2.
  static int launches(const fs::path& dir) {
    const std::string text = read_text(dir / "launches");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path m_root;
  fs::path m_stub;
  // Milliseconds. Atomic because a test may move the time while the reaper thread is running.
  std::atomic<int64_t> m_now = 1'000'000;
};

TEST(ListeningUrlTest, FindsTheFirstPlainHttpUrlInALine) {
  struct Case {
    std::string_view line;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"opencode server listening on http://127.0.0.1:4096", "http://127.0.0.1:4096"},
      {"listening on http://127.0.0.1:4096.", "http://127.0.0.1:4096"},
      {"at http://127.0.0.1:4096,., now", "http://127.0.0.1:4096"},
      {"http://127.0.0.1:1\thttp://127.0.0.1:2", "http://127.0.0.1:1"},
      {"see http://127.0.0.1:7\u00a0(nbsp)", "http://127.0.0.1:7"},
      {"see http://127.0.0.1:7\u3000ideographic", "http://127.0.0.1:7"},
      {"https://127.0.0.1:443 only", std::nullopt},
      {"HTTP://127.0.0.1:80", std::nullopt},
      {"no address here", std::nullopt},
      {"bare http://", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_listening_url(c.line), c.url) << c.line;
}

TEST(ListeningUrlTest, PortIsTheNumberAfterTheLastColon) {
  struct Case {
    std::string_view url;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4096", 4096},   {"http://127.0.0.1:+80", 80},
      {"http://127.0.0.1:65535", 65535}, {"http://127.0.0.1:65536", 0},
      {"http://127.0.0.1:4096/", 0},     {"http://127.0.0.1:", 0},
      {"http://127.0.0.1:+", 0},         {"http://127.0.0.1:-1", 0},
      {"http://[::1]:8080", 8080},       {"http://localhost", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(port_of_url(c.url), c.port) << c.url;
}

TEST(ServerInfoTest, JsonKeysInOrderWithNumericPort) {
  const ServerInfo info{.workspace_id = "ws1", .base_url = "http://127.0.0.1:5", .port = 5};
  // Comparing the text and not parsed objects also pins the key order and the port being unquoted.
  EXPECT_EQ(support::to_compact(to_json(info)),
            R"({"workspace_id":"ws1","base_url":"http://127.0.0.1:5","port":5})");
}

TEST_F(ServerManagerTest, StartsServeWithLoopbackPortZeroAndOnlyTheAllowedOrigins) {
  ServerManager servers(kOrigin, options());
  const fs::path dir = workspace("a");
  auto info = servers.start("ws-a", dir);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->workspace_id, "ws-a");
  EXPECT_EQ(info->base_url, "http://127.0.0.1:4321");
  EXPECT_EQ(info->port, 4321);

  // Port 0 lets the system choose a free port, so the real address can be learned only from what
  // the server prints.
  std::string expected = "serve --hostname 127.0.0.1 --port 0";
  // The development origin may be empty, and then a single --cors is expected. The whole line is
  // compared, so an additional origin would fail the test.
  if (!dev_server_origin().empty()) expected += " --cors " + std::string(dev_server_origin());
  expected += " --cors http://127.0.0.1:4999\n";
  EXPECT_EQ(read_text(dir / "args"), expected);
}

TEST_F(ServerManagerTest, KeepsDrainingOutputPastBadBytesAndTheAddress) {
  ServerManager servers(kOrigin, options());
  const fs::path dir = workspace("a");
  ASSERT_TRUE(servers.start("ws-a", dir));
  // A pipe holds a limited amount. If reading stopped once the address was found, a server that
  // goes on writing would block and this file would not appear.
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "drained"); }))
      << "the server blocked or died writing its output";
  EXPECT_TRUE(servers.status("ws-a").has_value());
}

TEST_F(ServerManagerTest, ReusesALiveServerAndReplacesAnExitedOne) {
  ServerManager servers(kOrigin, options());
  const fs::path live = workspace("live");
  auto first = servers.start("ws-live", live);
  ASSERT_TRUE(first) << first.error();
  // This folder was never created, so success here and the launch count of 1 below show that the
  // id alone decides about reuse.
  auto again = servers.start("ws-live", m_root / "some-other-folder");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->base_url, first->base_url);
  EXPECT_EQ(launches(live), 1);

  const fs::path dead = workspace("dead", "exit-after-url", "http://127.0.0.1:5001");
  ASSERT_TRUE(servers.start("ws-dead", dead));
  const pid_t pid = *read_pid(dead / "pid");
  // The keeper ends a moment after the server program, so waiting for the pid alone could let the
  // next start() come too early. The one keeper still expected belongs to ws-live.
  ASSERT_TRUE(eventually(
      [&] { return fs::exists(dead / "exited") && process_gone(pid) && running_keepers() == 1; }));
  auto replaced = servers.start("ws-dead", dead);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(launches(dead), 2);
}

// An address whose port cannot be read is still a successful start: the URL is passed on unchanged
// and the port becomes 0.
TEST_F(ServerManagerTest, UrlWithSlashAfterThePortGivesPortZero) {
  ServerManager servers(kOrigin, options());
  auto info = servers.start("ws", workspace("a", "", "http://127.0.0.1:4096/"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->base_url, "http://127.0.0.1:4096/");
  EXPECT_EQ(info->port, 0);
}

TEST_F(ServerManagerTest, FailedStartsLeaveNoEntryAndNoProcess) {
  {
    ServerManager servers(kOrigin, options());
    // A server that ended and one that stayed silent give the same error text, so the elapsed time
    // is what shows that the early end was noticed.
    const auto began = std::chrono::steady_clock::now();
    const fs::path dir = workspace("early", "exit-early");
    auto early = servers.start("ws", dir);
    EXPECT_EQ(early.error().text, "opencode server did not report a listen address in time");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "waited for the full timeout";
    EXPECT_EQ(launches(dir), 3) << "a server that ends at once is tried three times";
    EXPECT_TRUE(servers.list().empty());
  }
  {
    // Lost the race for a fresh data folder once: the second start is the server.
    ServerManager servers(kOrigin, options());
    // Both launches happen inside one start() call; the caller sees no sign of the first.
    const fs::path dir = workspace("once", "exit-early-once");
    auto started = servers.start("ws", dir);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->base_url, "http://127.0.0.1:4321");
    EXPECT_EQ(launches(dir), 2);
    EXPECT_TRUE(servers.status("ws").has_value());
  }
  {
    auto opts = options();
    opts.listen_timeout = 300ms;
    ServerManager servers(kOrigin, opts);
    const fs::path dir = workspace("silent", "silent");
    auto silent = servers.start("ws", dir);
    EXPECT_EQ(silent.error().text, "opencode server did not report a listen address in time");
    EXPECT_EQ(launches(dir), 1) << "a silent server is not started again";
    // Asked once, without eventually(): start() must have ended the silent server before it
    // returned its error.
    EXPECT_TRUE(process_gone(*read_pid(dir / "pid")));
    EXPECT_FALSE(servers.status("ws").has_value());
  }
  {
    auto opts = options();
    opts.program = (m_root / "missing-opencode").string();
    ServerManager servers(kOrigin, opts);
    EXPECT_EQ(servers.start("ws", workspace("a")).error().text,
              "failed to spawn opencode: No such file or directory (os error 2)");
    // rfind() with position 0 can match at the very start only, so this compares the prefix and
    // leaves the system's text open.
    EXPECT_EQ(servers.start("ws", m_root / "no-such-folder")
                  .error()
                  .text.rfind("failed to spawn opencode: ", 0),
              0u);
    EXPECT_TRUE(servers.list().empty());
  }
}

TEST_F(ServerManagerTest, StopKillsTheWholeProcessGroup) {
  ServerManager servers(kOrigin, options());
  const fs::path dir = workspace("a");
  ASSERT_TRUE(servers.start("ws", dir));
  // Both pids are read while the server runs, so that there is something to check after stop().
  const pid_t server_pid = *read_pid(dir / "pid");
  const pid_t child_pid = *read_pid(dir / "grandchild");

  servers.stop("ws");
  // The server itself must be gone when stop() returns, while its child may take a moment longer.
  EXPECT_TRUE(process_gone(server_pid));
  EXPECT_TRUE(eventually([&] { return process_gone(child_pid); }));
  EXPECT_FALSE(servers.status("ws").has_value());

  servers.stop("ws");  // unknown by now: nothing happens
  // Touching an unknown id must not create an entry, which the empty list then confirms.
  servers.touch("ws");
  EXPECT_TRUE(servers.list().empty());
}

TEST_F(ServerManagerTest, StatusAndListDropExitedServersWithoutStartingAny) {
  ServerManager servers(kOrigin, options());
  EXPECT_FALSE(servers.status("ws-none").has_value());
  EXPECT_TRUE(servers.list().empty());

  ASSERT_TRUE(servers.start("ws-live", workspace("live", "", "http://127.0.0.1:6001")));
  const fs::path dead = workspace("dead", "exit-after-url", "http://127.0.0.1:6002");
  ASSERT_TRUE(servers.start("ws-dead", dead));
  // Two servers end so that both ways of noticing are covered: status() is asked about ws-dead,
  // while ws-dead2 is left for list() to drop.
  const fs::path dead2 = workspace("dead2", "exit-after-url", "http://127.0.0.1:6003");
  ASSERT_TRUE(servers.start("ws-dead2", dead2));
  ASSERT_TRUE(eventually([&] {
    return process_gone(*read_pid(dead / "pid")) && process_gone(*read_pid(dead2 / "pid")) &&
           running_keepers() == 1;
  }));

  EXPECT_FALSE(servers.status("ws-dead").has_value());
  const auto listed = servers.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].workspace_id, "ws-live");
  EXPECT_EQ(listed[0].port, 6001);
  // Still one launch each, so looking did not restart them.
  EXPECT_EQ(launches(dead), 1);
  EXPECT_EQ(launches(dead2), 1);
}

TEST_F(ServerManagerTest, ReaperStopsOnlyServersIdleStrictlyOverTheLimit) {
  ServerManager servers(kOrigin, options());
  const fs::path old_dir = workspace("old", "", "http://127.0.0.1:7001");
  const fs::path fresh_dir = workspace("fresh", "", "http://127.0.0.1:7002");
  const fs::path used_dir = workspace("used", "", "http://127.0.0.1:7003");
  const fs::path edge_dir = workspace("edge", "", "http://127.0.0.1:7004");
  const fs::path reused_dir = workspace("reused", "", "http://127.0.0.1:7005");
  ASSERT_TRUE(servers.start("old", old_dir));  // t = 1 000 000 ms
  ASSERT_TRUE(servers.start("used", used_dir));
  ASSERT_TRUE(servers.start("reused", reused_dir));
  m_now = 1'002'000;
  ASSERT_TRUE(servers.start("fresh", fresh_dir));
  // The clock steps back so that edge later stands exactly on the limit: 2 201 000 - 1 001 000 = 1
  // 200 000 ms, which is not over it.
  m_now = 1'001'000;
  ASSERT_TRUE(servers.start("edge", edge_dir));

  m_now = 1'000'000 + 600'000;
  servers.touch("used");                             // last used at 1 600 000
  ASSERT_TRUE(servers.start("reused", reused_dir));  // so does handing out a live server
  (void)servers.status("old");                       // looking does not count as use
  (void)servers.list();

  m_now = 1'000'000 + 1'201'000;  // old: 1201 s idle, edge: 1200 s, fresh: 1199 s, used: 601 s
  // Called directly, with no reaper thread, so the pass happens at one known time. The server
  // called reused was last handed out at 1 600 000 and is 601 s idle.
  servers.reap_idle();

  std::vector<std::string> alive;
  for (const auto& info : servers.list()) alive.push_back(info.workspace_id);
  // Sorted so that the order in which list() returns its entries does not matter.
  std::sort(alive.begin(), alive.end());
  EXPECT_EQ(alive, (std::vector<std::string>{"edge", "fresh", "reused", "used"}));
  EXPECT_EQ(launches(reused_dir), 1);
  EXPECT_TRUE(process_gone(*read_pid(old_dir / "pid")));
  EXPECT_TRUE(eventually([&] { return process_gone(*read_pid(old_dir / "grandchild")); }));
}

TEST_F(ServerManagerTest, ReaperThreadRunsPassesOnItsInterval) {
  auto opts = options();
  opts.reap_interval = 50ms;
  ServerManager servers(kOrigin, opts);
  const fs::path dir = workspace("a");
  ASSERT_TRUE(servers.start("ws", dir));
  servers.spawn_reaper();
  servers.spawn_reaper();  // a second call adds no thread

  // Time for several 50 ms passes while m_now stands still; none of them may stop the server.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(servers.status("ws").has_value());
  // One millisecond over the limit of 1 200 000. The status() polling below does not count as use
  // and so cannot keep the server alive.
  m_now += 1'200'001;
  EXPECT_TRUE(eventually([&] { return !servers.status("ws").has_value(); }));
  EXPECT_TRUE(process_gone(*read_pid(dir / "pid")));
}

TEST_F(ServerManagerTest, ShutdownAllEndsEveryServerAndLeavesAnEmptyMap) {
  ServerManager servers(kOrigin, options());
  servers.shutdown_all();  // empty: nothing to do
  const fs::path a = workspace("a", "", "http://127.0.0.1:8001");
  const fs::path b = workspace("b", "", "http://127.0.0.1:8002");
  ASSERT_TRUE(servers.start("a", a));
  ASSERT_TRUE(servers.start("b", b));

  servers.shutdown_all();
  EXPECT_TRUE(servers.list().empty());
  for (const auto& dir : {a, b}) {
    // The servers must be gone when shutdown_all() returns; their children may follow a little
    // later.
    EXPECT_TRUE(process_gone(*read_pid(dir / "pid")));
    EXPECT_TRUE(eventually([&] { return process_gone(*read_pid(dir / "grandchild")); }));
  }
}

TEST_F(ServerManagerTest, ServersOutliveTheThreadThatStartedThem) {
  ServerManager servers(kOrigin, options());
  const fs::path dir = workspace("a");
  // On Linux a parent-death signal is sent when the thread that created the child ends, not when
  // the whole process does. A server tied to its starting thread that way would die here, and the
  // sleep gives the signal time to act.
  std::thread([&] { ASSERT_TRUE(servers.start("ws", dir)); }).join();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(process_gone(*read_pid(dir / "pid")));
  EXPECT_TRUE(servers.status("ws").has_value());
}

TEST_F(ServerManagerTest, DestroyingTheManagerEndsItsServers) {
  // Created outside the inner block because its pid file is read after the manager is destroyed.
  const fs::path dir = workspace("a");
  {
    ServerManager servers(kOrigin, options());
    ASSERT_TRUE(servers.start("ws", dir));
  }
  EXPECT_TRUE(process_gone(*read_pid(dir / "pid")));
}

}  // namespace
}  // namespace server
