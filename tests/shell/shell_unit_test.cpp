// The shell's pure parts: the opener's decisions, the one-instance lock with the socket a second
// start asks through, and the window's navigation rule.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_url.h"
#include "shell/instance_lock.h"
#include "shell/instance_socket.h"
#include "shell/opener.h"
#include "shell/painting.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixes the constructor argument, so each test below can open with a plain `TempDir dir;`.
class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-shell") {}
};

TEST(OpenerTest, PlansOnlyKnownProgramsForSafeTargets) {
  TempDir dir;
  const fs::path file = dir.path() / "notes.md";
  // The file has to exist before the table runs, because a missing path is refused. The unnamed
  // stream is closed at the end of this statement, so the file is on disk by then.
  std::ofstream(file) << "x";
  const std::string folder = dir.path().string();
  struct Case {
    std::string target;
    std::optional<std::string> app;
    // "program arg..." with "@cwd" appended for a working folder, or the refusal.
    std::string expected;
  };
  // Without an app, web and mail addresses and existing paths go to xdg-open. Apps match by
  // display name, so "code" is unknown although it is the program behind "Visual Studio Code".
  // Terminals get a working folder instead of an argument, and a file stands for its parent:
  // notes.md with kitty gives "kitty @" plus the folder. Other schemes, and web addresses paired
  // with an app, are judged as paths and fail as relative ones.
  const std::vector<Case> cases = {
      {"https://example.com/x?y=1", std::nullopt, "xdg-open https://example.com/x?y=1"},
      {"http://example.com", std::nullopt, "xdg-open http://example.com"},
      {"mailto:someone@example.com", std::nullopt, "xdg-open mailto:someone@example.com"},
      {folder, std::nullopt, "xdg-open " + folder},
      {file.string(), "Visual Studio Code", "code " + file.string()},
      {folder, "Zed", "zed " + folder},
      {folder, "Terminal", "x-terminal-emulator @" + folder},
      {file.string(), "kitty", "kitty @" + folder},
      {"file:///etc/passwd", std::nullopt, "refused to open a relative path"},
      {"javascript:alert(1)", std::nullopt, "refused to open a relative path"},
      {"src/main.cpp", std::nullopt, "refused to open a relative path"},
      {"-e", std::nullopt, "refused to open a value starting with \"-\""},
      {"--help", "Visual Studio Code", "refused to open a value starting with \"-\""},
      {"", std::nullopt, "refused to open an empty path"},
      {folder + "/missing", std::nullopt, "refused to open a path that does not exist"},
      {folder, "Notepad", "unknown application \"Notepad\""},
      {folder, "code", "unknown application \"code\""},
      {folder, "/usr/bin/sh", "unknown application \"/usr/bin/sh\""},
      {"https://example.com", "Terminal", "refused to open a relative path"},
  };
  for (const auto& c : cases) {
    auto plan =
        shell::plan_open(c.target, c.app ? std::optional<std::string_view>(*c.app) : std::nullopt);
    // Flattens the plan into the notation of `expected`, so one string comparison covers program,
    // arguments, working folder and refusal text. The test reads the plan and never spawns it.
    std::string got;
    if (plan) {
      got = plan->spawn.program;
      for (const auto& arg : plan->spawn.args) got += " " + arg;
      if (plan->spawn.cwd) got += " @" + plan->spawn.cwd->string();
      // An opened editor or terminal must not be tied to the life of the shell that started it.
      EXPECT_FALSE(plan->spawn.die_with_parent) << c.target;
    } else {
      got = plan.error().text;
    }
    EXPECT_EQ(got, c.expected) << c.target << " / " << c.app.value_or("-");
  }
}

TEST(OpenerTest, LinkOpeningIsScopedToWebAndMail) {
  for (std::string url : {"tel:+123", "file:///etc/passwd", "/home", "ftp://x", "HTTPS://x"})
    EXPECT_EQ(shell::plan_open_link(url).error().text,
              "only http, https and mailto links can be opened")
        << url;
  EXPECT_TRUE(shell::plan_open_link("https://github.com/a/b/pull/1").has_value());
}

TEST(InstanceLockTest, OneHolderPerFolder) {
  TempDir dir;
  auto first = shell::InstanceLock::acquire(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().text;
  // Both attempts come from one process, so the lock must also conflict there. POSIX fcntl record
  // locks belong to the process and would let the second one through.
  auto second = shell::InstanceLock::acquire(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, shell::LockError::Kind::Held);
  EXPECT_EQ(second.error().text,
            "Grovekeep is already running (app data folder " + dir.path().string() + ")");
  first->reset();
  EXPECT_TRUE(shell::InstanceLock::acquire(dir.path()).has_value());
  // By now every holder is gone, so this also shows that the lock file stays behind after release.
  // The mask keeps the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(dir.path() / "grovekeep.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A socket bound in `dir` under the instance socket's name: listening but never answering when
// `listening`, else closed at once, as a killed instance leaves its file behind.
int bound_socket(const fs::path& dir, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / shell::kInstanceSocketName).string();
  // Copies at most one byte less than the field holds; the zeroed struct then supplies the
  // terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    // The kernel completes connections into the backlog without an accept, so a client connects
    // and then waits for a reply that never comes.
    EXPECT_EQ(::listen(fd, 4), 0);
    // The caller owns this descriptor and must close it.
    return fd;
  }
  ::close(fd);
  // Closing does not unlink the socket file, so the name remains with nobody behind it. There is
  // no descriptor left for the caller to close.
  return -1;
}

TEST(InstanceSocketTest, ASecondStartIsAnsweredByWhatTheInstanceDid) {
  TempDir dir;
  // A socket file of an instance that ended is replaced.
  bound_socket(dir.path(), false);
  std::mutex mutex;
  std::vector<std::string> asked;  // guarded by mutex
  // Declared after `mutex` and `asked`, which the callback holds by reference, so the socket is
  // destroyed before them.
  auto socket = shell::InstanceSocket::listen(
      dir.path(), [&](std::string startup_id, std::function<void()> presented) {
        std::lock_guard lock(mutex);
        // Stored before presented() is called, so the id is already in the list when the request
        // is reported as done.
        asked.push_back(startup_id);
        presented();
      });
  ASSERT_TRUE(socket) << socket.error();
  struct Case {
    std::string startup_id;
    std::string handed_on;  // what reaches the window
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"gnome-shell-1971-host-grovekeep-3_TIME52000",
       "gnome-shell-1971-host-grovekeep-3_TIME52000"},
      // Not one word of printable ASCII: the request goes without it.
      {"two words", ""},
      {"line\nbreak", ""},
      {std::string(201, 'x'), ""},
  };
  // A rejected id costs only the id: the window is still presented. Each call waits for its
  // answer, so `asked` fills in the order of the table.
  for (const Case& c : cases)
    EXPECT_EQ(shell::ask_to_present(dir.path(), c.startup_id), shell::PresentAnswer::Presented)
        << c.startup_id;
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.handed_on);
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, expected);
}

TEST(InstanceSocketTest, WithoutAnAnswerInTimeTheSecondStartGivesUp) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    // The returned function also owns whatever must stay alive while the question is asked.
    std::function<std::function<void()>(const fs::path&)> scene;  // returns its undoing
    shell::PresentAnswer answer;
  };
  const std::vector<Case> cases = {
      {"no socket", [](const fs::path&) { return [] {}; }, shell::PresentAnswer::NoAnswer},
      {"the file of an instance that ended",
       [](const fs::path& dir) {
         bound_socket(dir, false);
         return [] {};
       },
       shell::PresentAnswer::NoAnswer},
      {"a listener that never answers",
       [](const fs::path& dir) {
         const int fd = bound_socket(dir, true);
         return [fd] { ::close(fd); };
       },
       shell::PresentAnswer::NoAnswer},
      {"a headless instance",
       [](const fs::path& dir) {
         auto socket = shell::InstanceSocket::listen(dir, nullptr);
         EXPECT_TRUE(socket);
         // std::function needs a copyable callable, hence the shared_ptr. Calling it does nothing;
         // the capture keeps the instance listening until `undo` itself is destroyed, which
         // happens before `dir` goes.
         return [held = std::shared_ptr<shell::InstanceSocket>(std::move(*socket))] {};
       },
       shell::PresentAnswer::NoWindow},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto undo = c.scene(dir.path());
    // The short limit keeps the silent listener's case quick, since that one ends only by running
    // out of time.
    EXPECT_EQ(shell::ask_to_present(dir.path(), "", 300ms), c.answer) << c.name;
    undo();
  }
}

TEST(WindowTest, OnlyTheAppOriginIsNavigable) {
  const std::string origin = "http://127.0.0.1:47613";
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:47613", true},
      {"http://127.0.0.1:47613/", true},
      {"http://127.0.0.1:47613/?boot=abc", true},
      {"http://127.0.0.1:47613/settings#x", true},
      {"http://127.0.0.1:476130/", false},
      {"http://127.0.0.1:47613.evil.example/", false},
      {"http://127.0.0.1:47614/", false},
      {"http://localhost:47613/", false},
      {"https://127.0.0.1:47613/", false},
      {"file:///home/someone/dropped.png", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_app_url(c.url, origin), c.allowed) << c.url;
}

// The engine paints with the CPU exactly where GL could only be Mesa's software rasterizer.
TEST(PaintingTest, SoftwareGlOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // what the DRI folder holds; none: there is no folder
    std::optional<std::string_view> always_software;
    bool software;
  };
  // "1" overrides an existing render node, while "0" and an empty value leave the decision to the
  // folder.
  const std::vector<Case> cases = {
      {"a GPU's render node", {"card0", "renderD128"}, std::nullopt, false},
      {"a display card without a render node", {"card0"}, std::nullopt, true},
      {"an empty folder", {}, std::nullopt, true},
      {"no folder at all", {"<none>"}, std::nullopt, true},
      {"Mesa told to draw in software", {"renderD128"}, "1", true},
      {"Mesa told not to", {"renderD128"}, "0", false},
      {"the variable set empty", {"renderD128"}, "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path dri = dir.path() / "dri";
    // The marker entry leaves the folder uncreated, which an empty list could not express because
    // it means an existing folder with nothing in it.
    if (c.nodes != std::vector<std::string>{"<none>"}) {
      fs::create_directories(dri);
      // These are ordinary files, so the check has to go by name and not by device type.
      for (const auto& node : c.nodes) std::ofstream(dri / node).put('x');
    }
    // Folder and variable are passed in, so the result does not depend on the graphics hardware or
    // environment of the test machine.
    EXPECT_EQ(shell::software_gl_only(dri, c.always_software), c.software) << c.name;
  }
}

}  // namespace
