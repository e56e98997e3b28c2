// The command line as a person types it: --help and -h answer with the usage and start nothing,
// an argument the executable does not know is refused with status 2, and the usage lists what the
// parser accepts.
#include "app/command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process/process.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A loopback port held (bound and listening) for the test's life: a core that tried to serve on
// it would fail to start and say so.
class HeldPort {
 public:
  HeldPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_fd, 1) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no loopback port to hold";
    m_port = ntohs(address.sin_port);
  }
  ~HeldPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

struct ExecutableCase {
  std::vector<std::string> args;
  int status;
  bool usage_on_out;    // else on standard error, after the refusal
  std::string refusal;  // the first line on standard error, empty when none
};

TEST(CommandLine, HelpAndUnknownArgumentsAnswerWithoutStartingAnything) {
  const std::vector<ExecutableCase> cases = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"--headless", "--help"}, 0, true, ""},
      {{"--bogus"}, 2, false, "grovekeep: unknown option '--bogus'"},
      {{"-x"}, 2, false, "grovekeep: unknown option '-x'"},
      {{"--headless", "--bogus"}, 2, false, "grovekeep: unknown option '--bogus'"},
      {{"--bogus", "--help"}, 2, false, "grovekeep: unknown option '--bogus'"},
      {{"--headless=yes"}, 2, false, "grovekeep: unknown option '--headless=yes'"},
      {{"notes.txt"}, 2, false, "grovekeep: unexpected argument 'notes.txt'"},
  };
  const std::string usage = app::usage_text();
  for (const ExecutableCase& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += " " + arg;
    SCOPED_TRACE("grovekeep" + name);
    testkit::TempDir root("gk-command-line");
    const HeldPort held;
    // Without a display, as a start from a terminal over ssh: what would start is a server.
    const support::RunResult ran = support::run(
        support::SpawnOptions{
            .program = GROVEKEEP_EXE,
            .args = c.args,
            .env = {{"XDG_DATA_HOME", (root.path() / "data").string()},
                    {"HOME", (root.path() / "home").string()},
                    {"GROVEKEEP_PORT", std::to_string(held.port())},
                    {"DISPLAY"},
                    {"WAYLAND_DISPLAY"}},
        },
        std::chrono::seconds(60));
    EXPECT_EQ(ran.exit_code(), c.status) << ran.describe();
    if (c.usage_on_out) {
      EXPECT_EQ(ran.out, usage);
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, c.refusal + "\n\n" + usage);
    }
    // Neither the data folder nor the home that would hold it was made.
    EXPECT_FALSE(fs::exists(root.path() / "data"));
    EXPECT_FALSE(fs::exists(root.path() / "home"));
  }
}

TEST(CommandLine, UsageListsWhatTheParserAcceptsAndWhereTheFilesAre) {
  const std::string usage = app::usage_text();
  ::setenv("DISPLAY", ":99", 1);
  for (const app::CommandLineOption& option : app::command_line_options()) {
    SCOPED_TRACE(std::string(option.name));
    const bool listed = usage.find("  " + std::string(option.name)) != std::string::npos ||
                        usage.find(", " + std::string(option.name)) != std::string::npos;
    EXPECT_EQ(listed, option.listed) << usage;
    std::vector<const char*> argv = {"grovekeep", option.name.data()};
    EXPECT_FALSE(std::holds_alternative<app::RefuseArguments>(
        app::parse_command_line(static_cast<int>(argv.size()), argv.data())));
    if (!option.short_name.empty()) {
      argv[1] = option.short_name.data();
      EXPECT_NE(usage.find("  " + std::string(option.short_name) + ", "), std::string::npos);
      EXPECT_FALSE(std::holds_alternative<app::RefuseArguments>(
          app::parse_command_line(static_cast<int>(argv.size()), argv.data())));
    }
  }
  for (const std::string& said :
       {std::string("$XDG_DATA_HOME/dev.grovekeep.app"),
        std::string("~/.local/share/dev.grovekeep.app"), std::string("grovekeep.log")})
    EXPECT_NE(usage.find(said), std::string::npos) << said << " in\n" << usage;
  EXPECT_TRUE(usage.ends_with('\n'));
  size_t start = 0;
  for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
}

TEST(CommandLine, StartsHeadlessWithoutADisplay) {
  struct Case {
    std::vector<const char*> argv;
    const char* display;
    bool headless;
  };
  for (const Case& c : std::vector<Case>{{{"grovekeep"}, ":99", false},
                                         {{"grovekeep", "--headless"}, ":99", true},
                                         {{"grovekeep"}, nullptr, true}}) {
    SCOPED_TRACE(std::string(c.argv.size() > 1 ? c.argv[1] : "") + " display " +
                 (c.display ? c.display : "none"));
    if (c.display)
      ::setenv("DISPLAY", c.display, 1);
    else
      ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const app::CommandLine line =
        app::parse_command_line(static_cast<int>(c.argv.size()), c.argv.data());
    ASSERT_TRUE(std::holds_alternative<app::LaunchOptions>(line));
    EXPECT_EQ(std::get<app::LaunchOptions>(line).headless, c.headless);
  }
}

}  // namespace
