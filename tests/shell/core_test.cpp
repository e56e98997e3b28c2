// The real executable started headless, as a launcher or a browser test
// starts it: the boot line, the refusals, a command and a shell operation
// over the bridge, the one-instance rule and a clean stop.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "bridge/bridge_client.h"
#include "shell/instance_socket.h"
#include "shell/shell_operations.h"
#include "support/process/process.h"
#include "testkit/failing_file.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bridge_test::BridgeClient;
using bridge_test::UpgradeHeaders;
using support::Json;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_root / "home");
    m_core = start(support::Stdio::Null);
    read_boot_line();
  }

  void read_boot_line() {
    ASSERT_NE(m_core, nullptr);
    std::string line;
    for (;;) {
      auto next = m_core->out().read_line();
      ASSERT_TRUE(next.has_value() && next->has_value()) << "no boot line";
      line = **next;
      if (line.rfind("http://127.0.0.1:", 0) == 0) break;
    }
    boot_line = line;
    auto boot = bridge_test::parse_boot_line(line);
    ASSERT_TRUE(boot.has_value()) << line;
    port = boot->port;
    boot_target = boot->boot_target;
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
  }

  void TearDown() override { m_core.reset(); }

  // Standard error is piped only where the test reads it (an unread pipe would fill up).
  // `env` comes after the fixture's own settings.
  std::unique_ptr<support::Child> start(support::Stdio err,
                                        std::vector<support::EnvChange> env = {}) {
    std::vector<support::EnvChange> changes = {{"XDG_DATA_HOME", (m_root / "data").string()},
                                               {"HOME", (m_root / "home").string()},
                                               {"GROVEKEEP_PORT", "0"},
                                               {"DISPLAY"},
                                               {"WAYLAND_DISPLAY"}};
    changes.insert(changes.end(), env.begin(), env.end());
    auto child = support::Child::spawn(support::SpawnOptions{
        .program = m_program.string(),
        .args = {"--headless"},
        .env = std::move(changes),
        .stdout_mode = support::Stdio::Pipe,
        .stderr_mode = err,
    });
    return child ? std::move(*child) : nullptr;
  }

  testkit::TempDir m_root_dir{"gk-core"};
  fs::path m_program = GROVEKEEP_EXE;
  fs::path m_root = m_root_dir.path();
  std::unique_ptr<support::Child> m_core;
  std::string boot_line;
  std::string boot_target;
  uint16_t port = 0;
  std::string host;
  std::string origin;
};

TEST_F(CoreTest, BridgeRefusesStrangersAndServesTheSession) {
  {
    BridgeClient no_cookie(port, UpgradeHeaders{.host = host, .origin = origin});
    EXPECT_EQ(no_cookie.refused_status, 403);
  }
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  EXPECT_FALSE(bridge_test::redeem(port, boot_target).has_value()) << "replayed boot code";
  for (const auto& headers :
       {UpgradeHeaders{host, "http://localhost:" + std::to_string(port), cookie},
        UpgradeHeaders{"localhost:" + std::to_string(port), origin, cookie}}) {
    BridgeClient refused(port, headers);
    EXPECT_EQ(refused.refused_status, 403) << headers.host << " " << headers.origin.value_or("");
  }

  BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
  ASSERT_TRUE(page.connected());
  EXPECT_EQ(*page.call(1, "no_such_command"),
            (Json{{"id", 1}, {"err", "Command no_such_command not found"}}));
  EXPECT_EQ(*page.call(2, "shell:pick_folder"),
            (Json{{"id", 2}, {"err", shell::kHeadlessPickerError}}));
  // A real command that makes the core emit: the GitHub store's resync re-announces the accounts.
  page.send({{"id", 3}, {"listen", "github:accounts"}});
  const Json listener = (*page.receive())["ok"];
  ASSERT_TRUE(listener.is_number_integer());
  page.send({{"id", 5}, {"cmd", "resync_github"}, {"args", Json::object()}});
  bool answered = false;
  bool event_seen = false;
  while (!(answered && event_seen)) {
    auto frame = page.receive();
    ASSERT_TRUE(frame.has_value()) << "answered " << answered << ", event " << event_seen;
    if (frame->contains("id")) {
      EXPECT_EQ(*frame, (Json{{"id", 5}, {"ok", nullptr}}));
      answered = true;
    } else if ((*frame)["event"] == "github:accounts") {
      EXPECT_EQ((*frame)["listener"], listener);
      EXPECT_TRUE((*frame)["payload"].contains("accounts")) << *frame;
      event_seen = true;
    }
  }
  EXPECT_EQ(*page.call(4, "shell:restart_app"),
            (Json{{"id", 4}, {"err", "shell operation shell:restart_app is not allowed"}}));

  auto index = bridge_test::http_get(port, "/settings");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<title>Grovekeep</title>"), std::string::npos);
  EXPECT_NE(index.headers["Content-Security-Policy"].find("script-src 'self' 'sha256-"),
            std::string::npos);
}

// GET `target` with a deadline: an answer's status, or 0 when none came in time.
int bounded_get(uint16_t port, const std::string& target, const std::string& cookie = {}) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  int status = 0;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  stream.expires_after(std::chrono::seconds(20));
  stream.async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
      [&](beast::error_code error) {
        if (error) return;
        http::async_write(stream, request, [&](beast::error_code error, size_t) {
          if (error) return;
          http::async_read(stream, buffer, response, [&](beast::error_code error, size_t) {
            if (!error) status = static_cast<int>(response.result_int());
          });
        });
      });
  io.run();
  return status;
}

// The core as a desktop session starts it, with the usual soft limit of 1,024 descriptors.
class CoreWithFewDescriptors : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_limit), 0);
    if (m_limit.rlim_max < 4096) GTEST_SKIP() << "the hard limit leaves no room for the test";
    rlimit usual = m_limit;
    usual.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    fs::create_directories(m_root / "home");
    m_core = start(support::Stdio::Null);
    // The test's own thousand connections need more.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &m_limit), 0);
    ASSERT_NE(m_core, nullptr);
    read_boot_line();
  }
  void TearDown() override {
    CoreTest::TearDown();
    ::setrlimit(RLIMIT_NOFILE, &m_limit);
  }
  rlimit m_limit{};
};

TEST_F(CoreWithFewDescriptors, AThousandIdleConnectionsBlockNothingAndLoseNoChange) {
  const fs::path repo = m_root / "repo";
  fs::create_directories(repo);
  ASSERT_TRUE(support::run({.program = "git", .args = {"init", "-q", repo.string()}}).ok());

  // Idle: connected, nothing sent, on loopback only, more than the soft limit allows; all closed
  // before the restart.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 1100; ++i) {
    auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
    boost::system::error_code error;
    socket->connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
    ASSERT_FALSE(error) << i << ": " << error.message();
    idle.push_back(std::move(socket));
  }

  // A new page is still served, and its change is stored.
  EXPECT_EQ(bounded_get(port, "/"), 200);
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  {
    BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
    ASSERT_TRUE(page.connected());
    auto added = page.call(1, "add_project", {{"path", repo.string()}});
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(added->contains("ok")) << *added;
  }
  for (auto& socket : idle) socket->close();
  idle.clear();

  ::kill(m_core->pid(), SIGTERM);
  ASSERT_TRUE(m_core->wait());
  m_core = start(support::Stdio::Null);
  ASSERT_NE(m_core, nullptr);
  read_boot_line();
  auto again = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(again.has_value());
  BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = again});
  ASSERT_TRUE(page.connected());
  auto projects = page.call(2, "list_projects");
  ASSERT_TRUE(projects.has_value());
  ASSERT_EQ((*projects)["ok"].size(), 1u) << *projects;
  EXPECT_EQ((*projects)["ok"][0]["root_path"], fs::canonical(repo).string());
}

TEST_F(CoreTest, SecondStartOnTheSameFolderIsRefused) {
  auto second = start(support::Stdio::Pipe);
  ASSERT_NE(second, nullptr);
  auto status = second->wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(std::holds_alternative<support::Exited>(*status));
  EXPECT_EQ(std::get<support::Exited>(*status).code, 1);
  const std::string err = second->err().read_to_end().value_or("");
  EXPECT_NE(err.find("Grovekeep is already running"), std::string::npos) << err;
  // The first one still serves.
  EXPECT_EQ(bridge_test::http_get(port, "/").status, 200);
}

// What the instance socket answered a connection that sent `request`: the answer's bytes, or the
// error of connecting. Raw system calls only, so that it may run in a forked child too.
struct Exchange {
  int connect_error = 0;
  char answer[64] = {};
};

Exchange exchange(const char* socket_path, const char* request) {
  Exchange out;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    out.connect_error = errno;
    ::close(fd);
    return out;
  }
  (void)::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  size_t got = 0;
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  while (got + 1 < sizeof out.answer && ::poll(&ready, 1, 5000) > 0) {
    const ssize_t n = ::read(fd, out.answer + got, sizeof out.answer - 1 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

TEST_F(CoreTest, TheInstanceSocketIsPrivateAndHearsOnlyAPresentRequest) {
  const fs::path data = m_root / "data" / "dev.grovekeep.app";
  const fs::path socket = data / shell::kInstanceSocketName;
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  struct Case {
    std::string request;
    std::string answer;
    std::string logged;  // the refusal's line in the log, "" for none
  };
  // A headless instance has no window to bring forward; it says so, and a second start then says
  // that Grovekeep runs.
  const std::vector<Case> cases = {
      {"present\n", "no window\n", ""},
      {"present", "no window\n", ""},
      {"present gnome-shell-1971-host-grovekeep-3_TIME52000\n", "no window\n", ""},
      {"hello\n", "refused\n", "request=\"hello\""},
      {"PRESENT\n", "refused\n", "request=\"PRESENT\""},
      {"present\x1b[2J\n", "refused\n", "request=\"present\\u{1b}[2J\""},
      {"present two words\n", "refused\n", "request=\"present two words\""},
      {"present \n", "refused\n", "request=\"present \""},
      {"", "refused\n", "request=\"\""},
      {std::string(300, 'x'), "refused\n", "request=\"" + std::string(256, 'x') + "\""},
  };
  for (const Case& c : cases) {
    const Exchange got = exchange(socket.c_str(), c.request.c_str());
    ASSERT_EQ(got.connect_error, 0) << std::strerror(got.connect_error);
    EXPECT_EQ(std::string(got.answer), c.answer) << c.request;
  }
  // Each refusal is logged once, with the sender's pid and the request as it came.
  const std::string log = testkit::read_text(data / "grovekeep.log");
  const std::string pid = "pid=" + std::to_string(::getpid());
  for (const Case& c : cases) {
    if (c.logged.empty()) continue;
    EXPECT_NE(log.find("[instance] refused a request: " + pid + " " + c.logged + "\n"),
              std::string::npos)
        << c.logged << "\n"
        << log;
  }
  // And the instance goes on serving.
  EXPECT_EQ(bridge_test::http_get(port, "/").status, 200);
}

TEST_F(CoreTest, TheInstanceSocketRefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
  const fs::path data = m_root / "data" / "dev.grovekeep.app";
  const std::string socket = (data / shell::kInstanceSocketName).string();
  constexpr uid_t kNobody = 65534;
  // Another user as a child of this test: it connects and asks as a second start does.
  auto as_nobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(9);
      const Exchange got = exchange(socket.c_str(), "present\n");
      if (got.connect_error == EACCES) ::_exit(2);
      if (got.connect_error != 0) ::_exit(3);
      ::_exit(std::strcmp(got.answer, "refused\n") == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // As the folders are made, nobody else even reaches the socket.
  EXPECT_EQ(as_nobody(), 2) << "another user connected to the socket";
  // With every folder on the way and the socket itself opened to all (a person's chmod), the
  // instance still refuses the stranger by who it is.
  for (fs::path at = data; at != m_root.parent_path(); at = at.parent_path())
    fs::permissions(at, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(socket, fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(as_nobody(), 0) << "another user's request was not refused";
  const std::string log = testkit::read_text(data / "grovekeep.log");
  EXPECT_NE(log.find("[instance] refused a request from another user: uid=65534 pid="),
            std::string::npos)
      << log;
  EXPECT_EQ(bridge_test::http_get(port, "/").status, 200);
}

TEST_F(CoreTest, RestartReplacesTheProcessWithAFreshSession) {
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  {
    BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
    ASSERT_TRUE(page.connected());
    // A restart that works is never answered: the connection ends with the old process.
    EXPECT_EQ(page.call(1, "shell:restart"), std::nullopt);
  }
  // The same process (same pid, same pipes) starts over: the lock and the port were released, and
  // a new boot line arrives.
  auto next = m_core->out().read_line();
  ASSERT_TRUE(next.has_value() && next->has_value()) << "no boot line after the restart";
  auto boot = bridge_test::parse_boot_line(**next);
  ASSERT_TRUE(boot.has_value()) << **next;
  EXPECT_NE(**next, boot_line);
  const uint16_t new_port = boot->port;
  const std::string new_host = "127.0.0.1:" + std::to_string(new_port);
  BridgeClient stale(
      new_port, UpgradeHeaders{.host = new_host, .origin = "http://" + new_host, .cookie = cookie});
  EXPECT_EQ(stale.refused_status, 403) << "the old session must not survive a restart";
  auto fresh = bridge_test::redeem(new_port, boot->boot_target);
  ASSERT_TRUE(fresh.has_value());
  BridgeClient page(
      new_port, UpgradeHeaders{.host = new_host, .origin = "http://" + new_host, .cookie = fresh});
  EXPECT_TRUE(page.connected());
}

TEST_F(CoreTest, WithoutAReleaseHostACheckFindsNothingAndSaysSo) {
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
  ASSERT_TRUE(page.connected());
  EXPECT_EQ(*page.call(3, "shell:updates_blocked"),
            (Json{{"id", 3}, {"ok", "This build has no release host"}}));
  EXPECT_EQ(*page.call(1, "shell:check_update"), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(
      *page.call(2, "shell:install_update", {{"version", "0.3.0"}}),
      (Json{{"id", 2}, {"err", "No update to version 0.3.0 was found; check for updates first"}}));
  const std::string log =
      testkit::read_text(m_root / "data" / "dev.grovekeep.app" / "grovekeep.log");
  EXPECT_NE(log.find("[updater] no release host is built in; no update check made"),
            std::string::npos)
      << log;
}

// Opening a workspace in a program that is not installed names the program, where it was looked
// for and the system's text; the folder itself opens as a link would, through xdg-open.
TEST_F(CoreTest, OpeningInAProgramThatIsNotInstalledNamesItAndWhereItWasLookedFor) {
  m_core.reset();
  const fs::path bin = m_root / "bin";
  fs::create_directories(bin);
  // The only PATH the core has (a login shell that answers nothing adds none), with no editor in
  // it.
  m_core = start(support::Stdio::Null, {{"PATH", bin.string()}, {"SHELL", "/bin/false"}});
  read_boot_line();
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
  ASSERT_TRUE(page.connected());
  const std::string folder = m_root.string();
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    Json app;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Visual Studio Code",
       "Could not open Visual Studio Code: `code` was not found on PATH: " + missing},
      {"Terminal",
       "Could not open Terminal: `x-terminal-emulator` was not found on PATH: " + missing},
      {nullptr, "Could not open " + folder + ": `xdg-open` was not found on PATH: " + missing},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    EXPECT_EQ(*page.call(id, "open_external", {{"path", folder}, {"app", c.app}}),
              (Json{{"id", id}, {"err", c.error}}))
        << c.app;
  }
  // Found but not a program that starts: the system's own text, the program named by its name.
  ASSERT_TRUE(testkit::write_text(bin / "code", "not a program"));
  fs::permissions(bin / "code", fs::perms(0755));
  EXPECT_EQ(*page.call(9, "open_external", {{"path", folder}, {"app", "Visual Studio Code"}}),
            (Json{{"id", 9},
                  {"err",
                   "Could not open Visual Studio Code: `code` could not be started: Exec format "
                   "error (os error 8)"}}));
}

// The core started from a copy of its executable, which the test may replace as an update does.
class CopiedCoreTest : public CoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(m_root / "bin");
    m_program = m_root / "bin" / "grovekeep";
    fs::copy_file(GROVEKEEP_EXE, m_program);
    CoreTest::SetUp();
  }
};

TEST_F(CopiedCoreTest, RestartRunsTheExecutableNowAtItsPath) {
  // What an installed update leaves: another file renamed over the running one.
  ASSERT_TRUE(
      testkit::write_text(m_root / "bin" / "next", "#!/bin/sh\necho \"next version $*\"\n"));
  fs::permissions(m_root / "bin" / "next", fs::perms(0755));
  fs::rename(m_root / "bin" / "next", m_program);
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  {
    BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
    ASSERT_TRUE(page.connected());
    EXPECT_EQ(page.call(1, "shell:restart"), std::nullopt);
  }
  auto next = m_core->out().read_line();
  ASSERT_TRUE(next.has_value() && next->has_value()) << "nothing ran after the restart";
  EXPECT_EQ(**next, "next version --headless");
  auto status = m_core->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(std::get<support::Exited>(*status).code, 0);
}

TEST_F(CopiedCoreTest, AStartRemovesTheNewFileOfAnInstallKilledBeforeItsSwap) {
  const fs::path leftover =
      m_root / "bin" / (".grovekeep.update-" + std::to_string(testkit::ended_process_pid()));
  ASSERT_TRUE(testkit::write_text(leftover, "a checked update, never swapped in"));
  m_core->terminate();
  ASSERT_TRUE(m_core->wait().has_value());
  m_core = start(support::Stdio::Null);
  read_boot_line();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(m_program));
}

TEST_F(CopiedCoreTest, ARestartThatCannotStartAnythingAnswersWhyAndTheAppGoesOn) {
  // Neither the file at the path nor the running image (the same file) may be executed now.
  fs::permissions(m_program, fs::perms(0644));
  auto cookie = bridge_test::redeem(port, boot_target);
  ASSERT_TRUE(cookie.has_value());
  BridgeClient page(port, UpgradeHeaders{.host = host, .origin = origin, .cookie = cookie});
  ASSERT_TRUE(page.connected());
  EXPECT_EQ(*page.call(1, "shell:restart"),
            (Json{{"id", 1},
                  {"err", "Grovekeep could not start " + m_program.string() +
                              " (Permission denied) nor itself again (Permission denied)"}}));
  auto projects = page.call(2, "list_projects");
  ASSERT_TRUE(projects.has_value());
  EXPECT_EQ(*projects, (Json{{"id", 2}, {"ok", Json::array()}}));
  // And it still stops as it should.
  m_core->terminate();
  auto status = m_core->wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(std::holds_alternative<support::Exited>(*status));
  EXPECT_EQ(std::get<support::Exited>(*status).code, 0);
}

TEST_F(CoreTest, TerminationRunsTheExitWorkAndEndsWithZero) {
  m_core->terminate();
  auto status = m_core->wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(std::holds_alternative<support::Exited>(*status))
      << "signal " << std::get<support::Signaled>(*status).signal;
  EXPECT_EQ(std::get<support::Exited>(*status).code, 0);
}

// What the updater asks of a new executable before it swaps it in: the answer alone, with no
// window, no lock and nothing written.
TEST(CoreStart, VersionAnswersAndTouchesNothing) {
  testkit::TempDir root{"gk-core-version"};
  auto result =
      support::run(support::SpawnOptions{.program = GROVEKEEP_EXE,
                                         .args = {"--version"},
                                         .env = {{"XDG_DATA_HOME", (root.path() / "data").string()},
                                                 {"HOME", (root.path() / "home").string()}}},
                   std::chrono::seconds(60));
  ASSERT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(result.out, "Grovekeep 0.2.0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(root.path() / "data"));
}

// A setup step that fails ends the process with status 101 and one sentence on standard error,
// after the log's own first line (when the log could be opened) and nothing else; what it could
// not use is left as it was.
TEST(CoreStart, ASetupFailureEndsTheProcessWithItsSentence) {
  testkit::TempDir root_dir{"gk-core-fail"};
  const fs::path root = root_dir.path();
  const fs::path dir = root / "data" / "dev.grovekeep.app";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string sentence;    // after "Failed to setup app: error encountered during setup hook: "
    bool logged;             // the log's first line came before it
    fs::path left;           // what must be left as it was
    bool as_nobody = false;  // started by a child that dropped to uid 65534
  };
  std::unique_ptr<testkit::FailingFile> failing;  // while a case needs it
  std::vector<Case> cases = {
      // A folder where the chat database should be: the chat store cannot open it.
      {"chat.db a folder", [&] { fs::create_directories(dir / "chat.db"); },
       "could not open the chat history (" + (dir / "chat.db").string() +
           "): unable to open database file",
       true, dir / "chat.db"},
      // A real EIO, with no device to break (testkit/failing_file.h).
      {"registry.json on a failing device",
       [&] {
         fs::create_directories(dir);
         std::ofstream(dir / "registry.json") << "{}";
         auto mounted = testkit::FailingFile::mount(dir / "registry.json");
         ASSERT_TRUE(mounted) << mounted.error();
         failing = std::move(*mounted);
       },
       "cannot read " + (dir / "registry.json").string() + ": Input/output error", true,
       dir / "registry.json"},
      {"the data folder a plain file",
       [&] {
         fs::create_directories(dir.parent_path());
         std::ofstream(dir) << "a person's notes";
         fs::permissions(dir, fs::perms(0644));
       },
       "the data folder " + dir.string() + " is not a folder", false, dir},
  };
  // A folder another user made, open to all: what Grovekeep would keep there that user could read
  // or swap. It is refused before anything is written into it.
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    cases.push_back({"the data folder another user's",
                     [&] {
                       fs::create_directories(dir);
                       fs::permissions(dir, fs::perms(0777));
                       ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
                     },
                     "the data folder " + dir.string() +
                         " belongs to uid 65534; Grovekeep keeps its data only in a folder of its "
                         "own user",
                     false, dir});
    cases.push_back({"the data folder root's, started by another user",
                     [&] {
                       for (fs::path at = root; at != root.parent_path(); at = at.parent_path())
                         fs::permissions(at, fs::perms::others_exec, fs::perm_options::add);
                       fs::create_directories(dir);
                       fs::permissions(dir, fs::perms(0777));
                     },
                     "the data folder " + dir.string() +
                         " belongs to uid 0; Grovekeep keeps its data only in a folder of its own "
                         "user",
                     false, dir, true});
  }
  // What stands at a path, without following a link.
  auto state_of = [](const fs::path& path) {
    struct stat at {};
    const std::string owner = ::lstat(path.c_str(), &at) == 0 ? std::to_string(at.st_uid) : "-";
    if (fs::is_symlink(path)) return "link of " + owner + " to " + fs::read_symlink(path).string();
    const auto mode = static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
    if (fs::is_directory(path)) return "folder of " + owner + " " + std::to_string(mode);
    std::ifstream in(path, std::ios::binary);
    try {
      return "file " + std::to_string(mode) + " " +
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      return "file " + std::to_string(mode) + " that cannot be read";  // the failing device
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failing.reset();
    fs::remove_all(root / "data");
    fs::create_directories(root / "home");
    c.make();
    const std::string left_before = state_of(c.left);
    // setpriv drops every id (and the groups) before it starts the core.
    auto child = support::Child::spawn(support::SpawnOptions{
        .program = c.as_nobody ? "setpriv" : GROVEKEEP_EXE,
        .args = c.as_nobody
                    ? std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups",
                                               GROVEKEEP_EXE, "--headless"}
                    : std::vector<std::string>{"--headless"},
        .env = {{"XDG_DATA_HOME", (root / "data").string()},
                {"HOME", (root / "home").string()},
                {"GROVEKEEP_PORT", "0"},
                {"DISPLAY"},
                {"WAYLAND_DISPLAY"}},
        .stdout_mode = support::Stdio::Null,
        .stderr_mode = support::Stdio::Pipe,
    });
    ASSERT_TRUE(child) << child.error();
    const std::string err = (*child)->err().read_to_end().value_or("");
    auto status = (*child)->wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(std::holds_alternative<support::Exited>(*status)) << err;
    EXPECT_EQ(std::get<support::Exited>(*status).code, 101) << err;
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.logged ? 2u : 1u) << err;
    if (c.logged) {
      ASSERT_GE(lines[0].size(), 12u) << lines[0];
      EXPECT_TRUE(
          std::regex_match(lines[0].substr(0, 12), std::regex(R"(\d{2}:\d{2}:\d{2}\.\d{3})")))
          << lines[0];
      EXPECT_EQ(lines[0].substr(12),
                " [logx] log initialized at " + (dir / "grovekeep.log").string());
      // The log, which the next start keeps as grovekeep.log.1, ends with why this one failed.
      const std::string logged = state_of(dir / "grovekeep.log");
      EXPECT_TRUE(logged.ends_with(
          " [app] Failed to setup app: error encountered during setup hook: " + c.sentence + "\n"))
          << logged;
    }
    EXPECT_EQ(lines.back(),
              "Failed to setup app: error encountered during setup hook: " + c.sentence);
    EXPECT_EQ(state_of(c.left), left_before);
    // Refused before the lock and the log were made in it.
    if (!c.logged) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "grovekeep.lock")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "grovekeep.log")));
    }
  }
}

// The core started headless in a data folder the test prepares first.
class PreparedCoreTest : public CoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(m_root / "home");
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0700));
  }
  void start_core() {
    m_core = start(support::Stdio::Null);
    read_boot_line();
  }
  void stop_core() {
    m_core->terminate();
    auto status = m_core->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::get<support::Exited>(status.value_or(support::Exited{-1})).code, 0);
    m_core.reset();
  }
  const fs::path data = m_root / "data" / "dev.grovekeep.app";
};

// What stands at a path, without following a link: kind, mode and a file's bytes.
std::string state_of(const fs::path& path) {
  struct stat at {};
  if (::lstat(path.c_str(), &at) != 0) return "nothing";
  if (S_ISLNK(at.st_mode)) return "link to " + fs::read_symlink(path).string();
  return (S_ISREG(at.st_mode) ? "file " : "other ") + std::to_string(at.st_mode & 07777) + " " +
         (S_ISREG(at.st_mode) ? testkit::read_text(path) : "");
}

// A data folder of the person's own that others could enter and write is made private before
// anything is kept in it.
TEST_F(PreparedCoreTest, AFolderOfOnesOwnOpenToOthersIsMadePrivate) {
  fs::permissions(data, fs::perms(0777));
  start_core();
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  stop_core();
}

// A link planted at a file's name while the folder was open to others (a shell start-up file of
// the person's, or a name where a file would be made): the start removes the link, not what it
// names, and makes its own file there.
TEST_F(PreparedCoreTest, ALinkPlantedAtTheLogOrTheLockIsReplacedAndWhatItNamesIsLeft) {
  const fs::path person = m_root / "home" / ".bashrc";
  const fs::path nowhere = m_root / "home" / "made-by-the-link";
  struct Case {
    std::string file;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"grovekeep.log", person},
      {"grovekeep.log", nowhere},
      {"grovekeep.lock", person},
      {"grovekeep.lock", nowhere},
      // The last run's log is kept at this name, in place of the link.
      {"grovekeep.log.1", person},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " to " + c.target.string());
    fs::remove_all(data);
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0700));
    fs::remove(nowhere);
    ASSERT_TRUE(testkit::write_text(person, "export PATH=$HOME/bin:$PATH\n"));
    fs::permissions(person, fs::perms(0644));
    ASSERT_TRUE(testkit::write_text(data / "grovekeep.log", "the last run's line\n"));
    fs::permissions(data / "grovekeep.log", fs::perms(0600));
    if (c.file == "grovekeep.log") fs::remove(data / "grovekeep.log");
    fs::create_symlink(c.target, data / c.file);
    const std::string before = state_of(c.target);

    start_core();
    EXPECT_EQ(state_of(c.target), before);
    struct stat made {};
    ASSERT_EQ(::lstat((data / c.file).c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode)) << state_of(data / c.file);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    if (c.file == "grovekeep.lock") {
      // The core holds the file it made.
      const int lock = ::open((data / c.file).c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);
      ::close(lock);
    } else if (c.file == "grovekeep.log.1") {
      EXPECT_EQ(testkit::read_text(data / c.file), "the last run's line\n");
    }
    EXPECT_NE(testkit::read_text(data / "grovekeep.log").find("[logx] log initialized at "),
              std::string::npos);
    stop_core();
    EXPECT_EQ(state_of(c.target), before);
  }
}

// The log is emptied at each start; the last run's, a failed start's say, is kept beside it.
TEST_F(PreparedCoreTest, EachStartKeepsTheLastRunsLogAsItWas) {
  std::string last;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("start " + std::to_string(run + 1));
    start_core();
    const std::string log = testkit::read_text(data / "grovekeep.log");
    EXPECT_EQ(log.find("[logx] log initialized at "), 13u) << log;
    if (run == 0) {
      EXPECT_EQ(state_of(data / "grovekeep.log.1"), "nothing");
    } else {
      EXPECT_EQ(state_of(data / "grovekeep.log.1"), "file 384 " + last);
    }
    stop_core();
    last = testkit::read_text(data / "grovekeep.log");
    ASSERT_FALSE(last.empty());
  }
}

// What the core says before its log opens reaches the log once it does, not standard error alone.
TEST_F(PreparedCoreTest, WhatIsSaidBeforeTheLogOpensIsInTheLog) {
  // A folder where the instance socket would be: it cannot be made, which is told before the
  // setup step opens the log.
  fs::create_directories(data / "grovekeep.sock" / "kept");
  start_core();
  const std::string log = testkit::read_text(data / "grovekeep.log");
  const size_t said = log.find("[instance] a second start cannot reach this one: ");
  EXPECT_NE(said, std::string::npos) << log;
  EXPECT_EQ(log.find("[instance] a second start", said + 1), std::string::npos) << log;
  EXPECT_LT(said, log.find("[logx] log initialized at ")) << log;
  stop_core();
}

}  // namespace
