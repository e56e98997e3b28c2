/*
 * Turns a request to open something into a plan, then starts the plan's program without waiting
 * for it. plan_open_link and plan_open check the target: they return a program with its arguments,
 * or a refusal, and start nothing themselves. Opener passes an accepted plan to its launcher; the
 * default one spawns the program and hands the child to the Reaper, whose thread collects it once
 * it has ended. The list of children is shared between the launching threads and that thread,
 * under m_mutex.
 */
#include "shell/opener.h"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace shell {
namespace {

namespace fs = std::filesystem;

enum class AppKind { Editor, Terminal };

struct KnownApp {
  std::string_view name;  // as the page names it
  std::string_view program;
  AppKind kind;
};

// The applications the page offers, mapped to their Linux launchers. "Terminal" is Debian's
// alternative for the user's chosen terminal emulator.
constexpr std::array kApps = {
    KnownApp{"Visual Studio Code", "code", AppKind::Editor},
    KnownApp{"Cursor", "cursor", AppKind::Editor},
    KnownApp{"Zed", "zed", AppKind::Editor},
    KnownApp{"Sublime Text", "subl", AppKind::Editor},
    KnownApp{"IntelliJ IDEA", "idea", AppKind::Editor},
    KnownApp{"WebStorm", "webstorm", AppKind::Editor},
    KnownApp{"PhpStorm", "phpstorm", AppKind::Editor},
    KnownApp{"Terminal", "x-terminal-emulator", AppKind::Terminal},
    KnownApp{"Warp", "warp-terminal", AppKind::Terminal},
    KnownApp{"Ghostty", "ghostty", AppKind::Terminal},
    KnownApp{"Alacritty", "alacritty", AppKind::Terminal},
    KnownApp{"kitty", "kitty", AppKind::Terminal},
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_link(std::string_view url) {
  return starts_with(url, "http://") || starts_with(url, "https://") || starts_with(url, "mailto:");
}

// The null streams and the process group of its own detach the program from the app's terminal:
// Ctrl+C there signals the app's group and does not reach it.
support::SpawnOptions detached(std::string program, std::vector<std::string> args) {
  return support::SpawnOptions{
      .program = std::move(program),
      .args = std::move(args),
      .stdin_mode = support::Stdio::Null,
      .stdout_mode = support::Stdio::Null,
      .stderr_mode = support::Stdio::Null,
      .own_process_group = true,
      .die_with_parent = false,
  };
}

// The empty check comes first because front() on an empty view is undefined. A leading "-" would
// fail the absolute test too; testing it earlier gives that refusal its own reason.
support::Result<fs::path> existing_absolute(std::string_view target) {
  if (target.empty()) return support::fail("refused to open an empty path");
  if (target.front() == '-') return support::fail("refused to open a value starting with \"-\"");
  const fs::path path(target);
  if (!path.is_absolute()) return support::fail("refused to open a relative path");
  std::error_code error;
  // With the error_code overload, a path that cannot be examined, say for lack of permission, is
  // refused as missing instead of throwing.
  if (!fs::exists(path, error)) return support::fail("refused to open a path that does not exist");
  return path;
}

}  // namespace

// The programs the opener started, reaped once they end so none lingers as a zombie, by one
// thread that looks at them in turn. Those still running when the opener goes are let go: a
// program the person opened outlives the app.
class Opener::Reaper {
 public:
  Reaper()
      : m_thread([this](std::stop_token stop) {
          pthread_setname_np(pthread_self(), "gk-opener");
          loop(stop);
        }) {}
  ~Reaper() {
    // Not left to the jthread's destructor, which runs only after this body: with the thread gone,
    // the loop below may use m_children without the lock.
    m_thread.request_stop();
    m_thread.join();
    for (auto& child : m_children) child->let_go();
  }

  void adopt(std::unique_ptr<support::Child> child) {
    {
      std::lock_guard lock(m_mutex);
      m_children.push_back(std::move(child));
    }
    // Ends the wait for a first child. While others are being polled it changes nothing, and the
    // new one is looked at on the next round.
    m_wake.notify_one();
  }

 private:
  void loop(std::stop_token stop) {
    constexpr auto kLookEvery = std::chrono::milliseconds(500);
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
      // A child is dropped once try_wait reports its end, and also when try_wait fails, so one
      // that cannot be waited for is not polled forever.
      std::erase_if(m_children, [](const std::unique_ptr<support::Child>& child) {
        auto ended = child->try_wait();
        return !ended || ended->has_value();
      });
      if (m_children.empty()) {
        m_wake.wait(lock, stop, [&] { return !m_children.empty(); });
      } else {
        // The predicate is never true, so this sleeps the full 500 ms unless a stop is requested.
        // The lock is released meanwhile, which lets adopt in.
        m_wake.wait_for(lock, stop, kLookEvery, [] { return false; });
      }
    }
  }

  std::mutex m_mutex;  // guards m_children
  // The _any variant, since std::condition_variable has no waits that take a stop_token.
  std::condition_variable_any m_wake;
  std::vector<std::unique_ptr<support::Child>> m_children;
  std::jthread m_thread;  // last: started once the rest is there
};

namespace {

// Success means the program started, not that it managed to open the target. PATH is searched only
// after a failed spawn, to choose between the two error sentences.
support::Status launch_detached(const OpenPlan& plan, Opener::Reaper& reaper) {
  auto child = support::Child::spawn(plan.spawn);
  if (!child) {
    const std::string& program = plan.spawn.program;
    // The opener's programs are named without a folder and looked up on the core's PATH.
    if (program.find('/') == std::string::npos && !support::find_executable(program))
      return support::fail(
          fmt::format("`{}` was not found on PATH: {}", program, child.error().text));
    return support::fail(fmt::format("`{}` could not be started: {}", program, child.error().text));
  }
  reaper.adopt(std::move(*child));
  return {};
}

}  // namespace

support::Result<OpenPlan> plan_open_link(std::string_view url) {
  if (!is_link(url)) return support::fail("only http, https and mailto links can be opened");
  return OpenPlan{detached("xdg-open", {std::string(url)}), std::string(url)};
}

support::Result<OpenPlan> plan_open(std::string_view target, std::optional<std::string_view> app) {
  if (!app) {
    if (is_link(target)) return plan_open_link(target);
    auto path = existing_absolute(target);
    if (!path) return support::fail(path.error());
    return OpenPlan{detached("xdg-open", {path->string()}), path->string()};
  }
  // The name must match exactly, and it is looked up before the target is checked, so an unknown
  // application is reported even when the path is bad too.
  const KnownApp* known = nullptr;
  for (const auto& entry : kApps)
    if (entry.name == *app) known = &entry;
  if (known == nullptr) return support::fail(fmt::format("unknown application \"{}\"", *app));
  auto path = existing_absolute(target);
  if (!path) return support::fail(path.error());
  switch (known->kind) {
    case AppKind::Editor:
      return OpenPlan{detached(std::string(known->program), {path->string()}),
                      std::string(known->name)};
    case AppKind::Terminal: {
      std::error_code error;
      auto plan = detached(std::string(known->program), {});
      // For /home/a/notes.txt the terminal starts in /home/a; for /home/a it starts there.
      plan.cwd = fs::is_directory(*path, error) ? *path : path->parent_path();
      return OpenPlan{std::move(plan), std::string(known->name)};
    }
  }
  return support::fail("unknown application");
}

// The launcher keeps a bare pointer to the reaper, which works because m_reaper is declared before
// m_launch: it is built first and destroyed last.
Opener::Opener()
    : m_reaper(std::make_unique<Reaper>()),
      m_launch([reaper = m_reaper.get()](const OpenPlan& plan) {
        return launch_detached(plan, *reaper);
      }) {}

Opener::Opener(Launcher launcher) : m_launch(std::move(launcher)) {}

// Defaulted here, where Reaper is a complete type, as unique_ptr needs to delete it.
Opener::~Opener() = default;

support::Status Opener::launch(const OpenPlan& plan) const {
  auto started = m_launch(plan);
  if (!started) return support::fail(fmt::format("Could not open {}: {}", plan.what, started.error()));
  return started;
}

support::Status Opener::open_link(std::string_view url) const {
  auto plan = plan_open_link(url);
  if (!plan) return support::fail(plan.error());
  return launch(*plan);
}

support::Status Opener::open(std::string_view target, std::optional<std::string_view> app) const {
  auto plan = plan_open(target, app);
  if (!plan) return support::fail(plan.error());
  return launch(*plan);
}

}  // namespace shell
