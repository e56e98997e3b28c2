// The window on a desktop, as a person meets it: an X server of the test's own (Xvfb) with a
// window manager on it (Openbox), the real executable started as a menu, a dock or a terminal
// starts it, and the test's own X calls to look at the windows and to press keys (XTest), as a
// person's keyboard does. Screenshots of what a person sees are kept in GK_SCREENSHOT_DIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process/process.h"
#include "testkit/eventually.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

// Last: Xlib's macros (None, Status, True, ...) would break the headers above.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;
using testkit::scaled;

const auto* const kGit = ::testing::AddGlobalTestEnvironment(new testkit::GitEnvironment);

int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }  // windows come and go under us

// An X display of the test's own, managed by a real window manager, and the test's connection to
// it.
class XDesktop {
 public:
  ~XDesktop() {
    if (m_x != nullptr) XCloseDisplay(m_x);
    m_manager.reset();
    m_server.reset();
  }

  // Fails the test when either cannot be started.
  void start(const fs::path& home) {
    auto server = support::Child::spawn(support::SpawnOptions{
        .program = "Xvfb",
        .args = {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        .stdout_mode = support::Stdio::Pipe,
        .stderr_mode = support::Stdio::Null,
    });
    ASSERT_TRUE(server) << "Xvfb: " << server.error();
    m_server = std::move(*server);
    auto number = m_server->out().read_line();
    ASSERT_TRUE(number && *number) << "Xvfb gave no display";
    m_name = ":" + **number;
    m_x = XOpenDisplay(m_name.c_str());
    ASSERT_NE(m_x, nullptr) << "cannot open " << m_name;
    XSetErrorHandler(ignore_x_errors);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(m_x, &event, &error, &major, &minor)) << "no XTest";

    auto manager = support::Child::spawn(support::SpawnOptions{
        .program = "openbox",
        .args = {"--sm-disable"},
        .env = {{"DISPLAY", m_name}, {"HOME", home.string()}},
        .stdout_mode = support::Stdio::Null,
        .stderr_mode = support::Stdio::Null,
    });
    ASSERT_TRUE(manager) << "openbox (scripts/install-deps installs it): " << manager.error();
    m_manager = std::move(*manager);
    ASSERT_TRUE(eventually([&] { return !cardinals(root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
                           10s))
        << "the window manager never took the display";
  }

  const std::string& name() const { return m_name; }
  ::Display* x() const { return m_x; }
  Window root() const { return DefaultRootWindow(m_x); }

  // The values of a 32-bit property (windows, cardinals), none when it is not set.
  std::vector<unsigned long> cardinals(Window window, const char* property) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(m_x, window, XInternAtom(m_x, property, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  // A text property (UTF8_STRING or STRING), "" when it is not set.
  std::string text_property(Window window, const char* property) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(m_x, window, XInternAtom(m_x, property, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }

  // The X server's time now, as a launcher stamps a startup id with it: the time of an event the
  // test causes itself.
  Time server_time() const {
    const Window probe = XCreateSimpleWindow(m_x, root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_x, probe, PropertyChangeMask);
    const Atom stamp = XInternAtom(m_x, "GROVEKEEP_TEST_TIME", False);
    XChangeProperty(m_x, probe, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event{};
    XWindowEvent(m_x, probe, PropertyChangeMask, &event);
    XDestroyWindow(m_x, probe);
    XSync(m_x, False);
    return event.xproperty.time;
  }

  std::string title(Window window) const {
    char* name = nullptr;
    std::string text;
    if (XFetchName(m_x, window, &name) && name != nullptr) text = name;
    if (name != nullptr) XFree(name);
    return text;
  }

  bool viewable(Window window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_x, window, &attributes) && attributes.map_state == IsViewable;
  }

  // The client windows of the process `pid` titled `title`, shown ones only when `shown`.
  std::vector<Window> windows_of(pid_t pid, const std::string& title, bool shown) const {
    std::vector<Window> found;
    std::function<void(Window)> visit = [&](Window parent) {
      Window root_return = 0, parent_return = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(m_x, parent, &root_return, &parent_return, &children, &count)) return;
      for (unsigned i = 0; i < count; ++i) {
        const Window child = children[i];
        const auto owner = cardinals(child, "_NET_WM_PID");
        if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid) &&
            this->title(child) == title && (!shown || viewable(child)))
          found.push_back(child);
        visit(child);
      }
      if (children != nullptr) XFree(children);
    };
    XSync(m_x, False);
    visit(root());
    return found;
  }

  std::optional<Window> window_of(pid_t pid, const std::string& title, bool shown) const {
    auto found = windows_of(pid, title, shown);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // ICCCM's state as the window manager keeps it: NormalState, IconicState, or -1 for none.
  long wm_state(Window window) const {
    const auto state = cardinals(window, "WM_STATE");
    return state.empty() ? -1 : static_cast<long>(state[0]);
  }

  // The names of the atoms of a window's atom-list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
  std::vector<std::string> atom_names(Window window, const char* property) const {
    std::vector<std::string> names;
    for (unsigned long atom : cardinals(window, property)) {
      char* name = XGetAtomName(m_x, static_cast<Atom>(atom));
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  Window active() const {
    const auto active = cardinals(root(), "_NET_ACTIVE_WINDOW");
    return active.empty() ? None : active[0];
  }

  bool on_top(Window window) const {
    const auto stacking = cardinals(root(), "_NET_CLIENT_LIST_STACKING");
    return !stacking.empty() && stacking.back() == window;
  }

  // Whether the keyboard's input goes to `window` or a window inside it.
  bool has_focus(Window window) const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_x, &focus, &revert);
    while (focus != None && focus != PointerRoot) {
      if (focus == window) return true;
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(m_x, focus, &root_return, &parent, &children, &count)) return false;
      if (children != nullptr) XFree(children);
      if (parent == root_return) return false;
      focus = parent;
    }
    return false;
  }

  // The state of a window a person looks for after asking for it.
  std::string forward_state(Window window) const {
    return std::string(viewable(window) ? "shown" : "not shown") +
           (wm_state(window) == NormalState ? ", normal" : ", not normal") +
           (active() == window ? ", active" : ", not active") +
           (on_top(window) ? ", on top" : ", not on top") +
           (has_focus(window) ? ", focused" : ", not focused");
  }

  void iconify(Window window) const {
    XIconifyWindow(m_x, window, DefaultScreen(m_x));
    XSync(m_x, False);
  }

  // What the close button of the frame does: the window manager asks the window to close.
  void ask_to_close(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_x, window, False, NoEventMask, &event);
    XSync(m_x, False);
  }

  // A window of another application, mapped over the others; the window manager activates it.
  Window open_other_window() const {
    const Window window = XCreateSimpleWindow(m_x, root(), 0, 0, 1500, 950, 0, 0, 0x808080);
    XStoreName(m_x, window, "Another application");
    XMapRaised(m_x, window);
    XSync(m_x, False);
    return window;
  }

  // Keys as a keyboard sends them: the modifiers held while `key` is pressed and let go.
  void press(std::vector<KeySym> modifiers, KeySym key) const {
    for (KeySym modifier : modifiers)
      XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, modifier), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(m_x, key);
    XTestFakeKeyEvent(m_x, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x, code, False, CurrentTime);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
      XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *modifier), False, CurrentTime);
    XSync(m_x, False);
    std::this_thread::sleep_for(30ms);
  }

  // Printable ASCII, each character typed as its key (shifted where the keyboard needs it).
  void type(const std::string& text) const {
    for (char c : text) {
      const KeySym key = static_cast<KeySym>(static_cast<unsigned char>(c));
      const KeyCode code = XKeysymToKeycode(m_x, key);
      const bool shifted = XkbKeycodeToKeysym(m_x, code, 0, 0) != key;
      press(shifted ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{}, key);
    }
  }

 private:
  std::unique_ptr<support::Child> m_server;
  std::unique_ptr<support::Child> m_manager;
  std::string m_name;
  ::Display* m_x = nullptr;
};

class DesktopTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(m_root.path() / "manager");
    desktop.start(m_root.path() / "manager");
  }

  fs::path data_folder() const { return data / "dev.grovekeep.app"; }

  support::SpawnOptions app_options(std::vector<std::string> args = {}) const {
    return support::SpawnOptions{
        .program = GROVEKEEP_EXE,
        .args = std::move(args),
        .env =
            {{"DISPLAY", desktop.name()},
             {"WAYLAND_DISPLAY"},
             {"XDG_DATA_HOME", data.string()},
             {"HOME", home.string()},
             {"GROVEKEEP_PORT", "0"},
             {"DESKTOP_STARTUP_ID"},
             {"XDG_ACTIVATION_TOKEN"},
             // GTK's settings stay in memory: no chooser remembers a test's choices.
             {"GSETTINGS_BACKEND", "memory"},
             // A virtual display has no GPU, and a test container may not allow WebKit's sandbox.
             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
             {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
             {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}},
        .stdout_mode = support::Stdio::Null,
        .stderr_mode = support::Stdio::Pipe,
    };
  }

  // Grovekeep as a person starts it, its standard error read by a thread of the test's (the log
  // goes there line by line, and a full pipe would stop it).
  std::unique_ptr<support::Child> start_app(std::vector<std::string> args = {}) {
    auto child = support::Child::spawn(app_options(std::move(args)));
    EXPECT_TRUE(child) << child.error();
    if (!child) return nullptr;
    std::thread([err = (*child)->take_err(), out = m_errors]() mutable {
      char buffer[4096];
      for (;;) {
        auto n = err.read(buffer, sizeof buffer);
        if (!n || *n == 0) return;
        std::lock_guard lock(out->mutex);
        out->text.append(buffer, *n);
      }
    }).detach();
    return std::move(*child);
  }

  std::string errors() const {
    std::lock_guard lock(m_errors->mutex);
    return m_errors->text;
  }

  std::string log() const { return testkit::read_text(data_folder() / "grovekeep.log"); }

  // The window of a started Grovekeep once it is shown, at the page's request or by the start-up
  // fallback a slow start leaves it to, and the page is drawn in it.
  Window shown_window(const support::Child& app) {
    std::optional<Window> window;
    EXPECT_TRUE(eventually(
        [&] {
          window = desktop.window_of(app.pid(), "Grovekeep", true);
          const std::string told = log();
          return window && (told.find("[window] shown at the page's request") != std::string::npos ||
                            told.find("[window] shown by the start-up fallback") != std::string::npos);
        },
        30s))
        << "the window was never shown\n"
        << errors();
    if (!window) return None;
    double drawn = 0;
    EXPECT_TRUE(eventually([&] { return (drawn = screenshot("first-shown", *window)) >= 0.3; }, 30s,
                           250ms))
        << "the page covers " << drawn << " of the window\n"
        << errors();
    return *window;
  }

  // The exit status once the process has ended within the limit, else -1.
  int exit_status(support::Child& app, std::chrono::milliseconds limit) {
    std::optional<support::ExitStatus> status;
    eventually(
        [&] {
          auto ended = app.try_wait();
          if (ended && *ended) status = **ended;
          return status.has_value();
        },
        limit);
    if (!status || !std::holds_alternative<support::Exited>(*status)) return -1;
    return std::get<support::Exited>(*status).code;
  }

  // The projects' folders in registry.json.
  std::set<std::string> projects() const {
    std::set<std::string> roots;
    auto json =
        nlohmann::json::parse(testkit::read_text(data_folder() / "registry.json"), nullptr, false);
    if (json.is_object() && json["projects"].is_array())
      for (const auto& project : json["projects"]) roots.insert(project.value("root_path", ""));
    return roots;
  }

  // The whole display as a person sees it, kept for a person to look at; the share of the window's
  // area (when given) that shows the page's background, which a drawn page mostly does.
  double screenshot(const std::string& name, Window window = None) const {
    fs::create_directories(GK_SCREENSHOT_DIR);
    std::vector<std::string> args = {(fs::path(GK_SCREENSHOT_DIR) / (name + ".png")).string()};
    XWindowAttributes area{};
    int x = 0, y = 0;
    Window child = None;
    if (window != None && XGetWindowAttributes(desktop.x(), window, &area) &&
        XTranslateCoordinates(desktop.x(), window, desktop.root(), 0, 0, &x, &y, &child)) {
      for (int n : {x, y, area.width, area.height}) args.push_back(std::to_string(n));
    } else {
      args.insert(args.end(), {"0", "0", "1", "1"});
    }
    args.push_back("0a0c10");  // the default theme's background
    const auto shot = support::run(
        {.program = GK_SCREENSHOT_TOOL, .args = args, .env = {{"DISPLAY", desktop.name()}}},
        scaled(20s));
    EXPECT_TRUE(shot.ok()) << shot.describe();
    return std::atof(shot.out.c_str());
  }

  // What a person copies out of a box: the focus moved onto its text (which selects it), then
  // Ctrl+C; the clipboard as another application reads it.
  std::string copied_text() {
    const auto read = [&] {
      auto got = support::run({.program = "xclip",
                               .args = {"-o", "-selection", "clipboard"},
                               .env = {{"DISPLAY", desktop.name()}}},
                              scaled(5s));
      return got.ok() ? got.out : std::string();
    };
    const std::string before = read();
    desktop.press({}, XK_Tab);
    desktop.press({XK_Control_L}, XK_c);
    std::string text;
    eventually(
        [&] {
          text = read();
          return !text.empty() && text != before;
        },
        5s);
    return text;
  }

  testkit::TempDir m_root{"gk-desktop"};
  fs::path home = m_root.path() / "home";
  fs::path data = m_root.path() / "data";
  XDesktop desktop;

 private:
  struct Errors {
    std::mutex mutex;
    std::string text;  // guarded by mutex
  };
  std::shared_ptr<Errors> m_errors = std::make_shared<Errors>();
};

// A second start, as a dock or a menu makes it while Grovekeep runs: the window the person left
// comes forward, and the second process ends having done that.
enum class LeftAs { Minimized, Covered };

struct SecondStart {
  std::string name;
  LeftAs left;
  // A launcher's startup notification, as a menu or a dock starts a program with it: the desktop
  // hands the focus over against its time.
  bool launched_with_id = false;
};

void PrintTo(const SecondStart& start, std::ostream* out) { *out << start.name; }

class SecondStartTest : public DesktopTest, public ::testing::WithParamInterface<SecondStart> {};

TEST_P(SecondStartTest, BringsTheRunningWindowForwardAndEndsWithZero) {
  const SecondStart& c = GetParam();
  auto first = start_app();
  ASSERT_NE(first, nullptr);
  const Window window = shown_window(*first);
  ASSERT_NE(window, None);
  if (c.left == LeftAs::Minimized) {
    desktop.iconify(window);
    ASSERT_TRUE(eventually([&] { return desktop.wm_state(window) == IconicState; }, 5s))
        << "the window manager never minimized the window";
  } else {
    const Window other = desktop.open_other_window();
    ASSERT_TRUE(
        eventually([&] { return desktop.active() == other && desktop.on_top(other); }, 5s))
        << "another window never came over Grovekeep's";
  }

  support::SpawnOptions options = app_options();
  std::string startup_id;
  if (c.launched_with_id) {
    startup_id = "grovekeep-test-launcher-1_TIME" + std::to_string(desktop.server_time());
    options.env.push_back({"DESKTOP_STARTUP_ID", startup_id});
  }
  const auto second = support::run(options, scaled(15s));
  EXPECT_EQ(second.exit_code(), std::optional(0)) << second.describe();
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(eventually(
      [&] { return desktop.forward_state(window) == "shown, normal, active, on top, focused"; },
      5s))
      << desktop.forward_state(window);
  if (c.launched_with_id) EXPECT_EQ(desktop.text_property(window, "_NET_STARTUP_ID"), startup_id);
  // And it shows the page again.
  double drawn = 0;
  EXPECT_TRUE(
      eventually([&] { return (drawn = screenshot("second-start-" + c.name, window)) >= 0.3; },
                 10s, 250ms))
      << "the page covers " << drawn << " of the window";
  // The first one goes on: still the one window, still serving its page.
  EXPECT_EQ(desktop.windows_of(first->pid(), "Grovekeep", true).size(), 1u);
  EXPECT_EQ(first->try_wait().value_or(std::nullopt), std::nullopt);
  EXPECT_NE(log().find("[window] brought forward for a second start"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Window, SecondStartTest,
                         ::testing::Values(SecondStart{.name = "minimized",
                                                       .left = LeftAs::Minimized},
                                           SecondStart{.name = "covered", .left = LeftAs::Covered},
                                           SecondStart{.name = "minimized-launched-from-a-menu",
                                                       .left = LeftAs::Minimized,
                                                       .launched_with_id = true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A headless start serves a page and brings no window forward: it says that Grovekeep runs.
TEST_F(DesktopTest, AHeadlessSecondStartLeavesTheWindowAndSaysOneRuns) {
  auto first = start_app();
  ASSERT_NE(first, nullptr);
  const Window window = shown_window(*first);
  ASSERT_NE(window, None);
  desktop.iconify(window);
  ASSERT_TRUE(eventually([&] { return desktop.wm_state(window) == IconicState; }, 5s));
  const auto second = support::run(app_options({"--headless"}), scaled(15s));
  EXPECT_EQ(second.exit_code(), std::optional(1)) << second.describe();
  EXPECT_EQ(second.err, "grovekeep: Grovekeep is already running (app data folder " +
                            data_folder().string() + ")\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(desktop.wm_state(window), IconicState);
}

// Ctrl+Q ends Grovekeep exactly as its window's close button does, chat.db closed behind it.
enum class Quit { CtrlQ, CloseButton };

void PrintTo(Quit quit, std::ostream* out) { *out << (quit == Quit::CtrlQ ? "Ctrl+Q" : "close"); }

class QuitTest : public DesktopTest, public ::testing::WithParamInterface<Quit> {};

TEST_P(QuitTest, EndsTheAppWithZero) {
  auto app = start_app();
  ASSERT_NE(app, nullptr);
  const Window window = shown_window(*app);
  ASSERT_NE(window, None);
  ASSERT_TRUE(eventually([&] { return desktop.has_focus(window); }, 5s))
      << "the shown window never had the focus";
  if (GetParam() == Quit::CtrlQ)
    desktop.press({XK_Control_L}, XK_q);
  else
    desktop.ask_to_close(window);
  EXPECT_EQ(exit_status(*app, 15s), 0) << errors();
  // Ended as a whole: the lock is free for the next start.
  const int lock = ::open((data_folder() / "grovekeep.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ::close(lock);
  EXPECT_TRUE(fs::exists(data_folder() / "chat.db"));
  for (const char* journal : {"chat.db-wal", "chat.db-shm"})
    EXPECT_FALSE(fs::exists(data_folder() / journal)) << journal << " left beside chat.db";
}

INSTANTIATE_TEST_SUITE_P(Window, QuitTest, ::testing::Values(Quit::CtrlQ, Quit::CloseButton),
                         [](const auto& info) {
                           return info.param == Quit::CtrlQ ? "CtrlQ" : "CloseButton";
                         });

// A start that fails where a person started the window says why in a message box, and ends once
// the box is closed; the same text goes to standard error as before.

struct FailedStart {
  std::string name;
  // Sets the failure up; what it returns is kept until the test ends.
  std::function<std::shared_ptr<void>(const DesktopTest&)> scene;
  std::function<std::string(const DesktopTest&)> text;
  std::string stderr_prefix;  // before the text on standard error
  int status = 1;
};

void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }

// The folder's lock held, as a running Grovekeep holds it, by the test itself; with a socket that
// takes connections and never answers, as a stuck instance would, when `listening`.
std::shared_ptr<void> hold_the_lock(const DesktopTest& test, bool listening) {
  struct Held {
    int lock = -1;
    int listener = -1;
    ~Held() {
      if (listener >= 0) ::close(listener);
      if (lock >= 0) ::close(lock);
    }
  };
  const fs::path folder = test.data / "dev.grovekeep.app";
  fs::create_directories(folder);
  auto held = std::make_shared<Held>();
  held->lock = ::open((folder / "grovekeep.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_EQ(::flock(held->lock, LOCK_EX | LOCK_NB), 0);
  if (!listening) return held;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "grovekeep.sock").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  held->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(held->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(held->listener, 4), 0);
  return held;
}

std::string already_running(const DesktopTest& test) {
  return "Grovekeep is already running (app data folder " + test.data_folder().string() + ")";
}

class FailedStartTest : public DesktopTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, IsShownInAMessageBoxWithItsText) {
  const FailedStart& c = GetParam();
  const auto held = c.scene(*this);
  const std::string text = c.text(*this);
  auto app = start_app();
  ASSERT_NE(app, nullptr);
  std::optional<Window> box;
  ASSERT_TRUE(eventually(
      [&] {
        box = desktop.window_of(app->pid(), "Grovekeep", true);
        return box.has_value();
      },
      30s))
      << "no message box\n"
      << errors();
  ASSERT_TRUE(eventually([&] { return desktop.has_focus(*box); }, 5s))
      << "the box never had the focus";
  // It is the app's only window: raised, and in the task bar as a window of its own, so it is
  // found again once another window covers it.
  EXPECT_TRUE(eventually(
      [&] { return desktop.forward_state(*box) == "shown, normal, active, on top, focused"; },
      scaled(5s)))
      << desktop.forward_state(*box);
  const auto state = desktop.atom_names(*box, "_NET_WM_STATE");
  EXPECT_EQ(std::count(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), 0)
      << ::testing::PrintToString(state);
  EXPECT_EQ(desktop.atom_names(*box, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
  screenshot("start-failure-" + c.name);
  // It waits for the person.
  EXPECT_EQ(app->try_wait().value_or(std::nullopt), std::nullopt);
  const std::string copied = copied_text();
  EXPECT_EQ(copied, text);
  desktop.press({}, XK_Return);
  EXPECT_EQ(exit_status(*app, 10s), c.status) << errors();
  // Standard error says it as it did before there was a box.
  const std::string told = c.stderr_prefix + copied + "\n";
  EXPECT_TRUE(errors().ends_with(told)) << errors();
}

std::vector<FailedStart> failed_starts() {
  std::vector<FailedStart> starts = {
      {.name = "setup",
       .scene =
           [](const DesktopTest& test) {
             // A chat store that cannot be opened fails the setup step.
             fs::create_directories(test.data_folder() / "chat.db");
             return std::shared_ptr<void>();
           },
       .text =
           [](const DesktopTest& test) {
             return "Failed to setup app: error encountered during setup hook: could not open the "
                    "chat history (" +
                    (test.data_folder() / "chat.db").string() + "): unable to open database file";
           },
       .status = 101},
      {.name = "data-folder-is-a-file",
       .scene =
           [](const DesktopTest& test) {
             fs::create_directories(test.data);
             EXPECT_TRUE(testkit::write_text(test.data_folder(), "a person's file\n"));
             return std::shared_ptr<void>();
           },
       .text =
           [](const DesktopTest& test) {
             return "Failed to setup app: error encountered during setup hook: the data folder " +
                    test.data_folder().string() + " is not a folder";
           },
       .status = 101},
      {.name = "running-instance-not-listening",
       .scene = [](const DesktopTest& test) { return hold_the_lock(test, false); },
       .text = already_running,
       .stderr_prefix = "grovekeep: "},
      {.name = "running-instance-not-answering",
       .scene = [](const DesktopTest& test) { return hold_the_lock(test, true); },
       .text = already_running,
       .stderr_prefix = "grovekeep: "},
  };
  // A data folder another user made, open to all (only root can make one for another user).
  if (::geteuid() == 0)
    starts.push_back(
        {.name = "data-folder-of-another-user",
         .scene =
             [](const DesktopTest& test) {
               fs::create_directories(test.data_folder());
               fs::permissions(test.data_folder(), fs::perms(0777));
               EXPECT_EQ(::chown(test.data_folder().c_str(), 65534, 65534), 0);
               return std::shared_ptr<void>();
             },
         .text =
             [](const DesktopTest& test) {
               return "Failed to setup app: error encountered during setup hook: the data "
                      "folder " +
                      test.data_folder().string() +
                      " belongs to uid 65534; Grovekeep keeps its data only in a folder of its "
                      "own user";
             },
         .status = 101});
  return starts;
}

INSTANTIATE_TEST_SUITE_P(Window, FailedStartTest, ::testing::ValuesIn(failed_starts()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Headless, the same failures are only printed: nothing waits for a person.
TEST_F(DesktopTest, AHeadlessFailedStartShowsNoBox) {
  fs::create_directories(data / "dev.grovekeep.app" / "chat.db");
  const auto run = support::run(app_options({"--headless"}), scaled(30s));
  EXPECT_EQ(run.exit_code(), std::optional(101)) << run.describe();
  EXPECT_TRUE(run.err.ends_with(
      "Failed to setup app: error encountered during setup hook: could not open the chat history "
      "(" +
      (data / "dev.grovekeep.app" / "chat.db").string() + "): unable to open database file\n"))
      << run.err;
}

// Add project's folder chooser, opened with Ctrl+N as a person does: it starts in the home folder,
// and a path typed after Ctrl+L with Enter chooses that very folder.
class FolderChooserTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    // The home folder is a repository itself, so that choosing it shows where the chooser began.
    testkit::make_repo(home);
    // A repository whose only folder is .git, the one GTK's completion used to turn a typed path
    // into.
    testkit::make_repo(repo);
    testkit::make_repo(next);
    app = start_app();
    ASSERT_NE(app, nullptr);
    window = shown_window(*app);
    ASSERT_NE(window, None);
    ASSERT_TRUE(eventually([&] { return desktop.has_focus(window); }, 5s));
  }

  // Opens the chooser with the page's Ctrl+N; the chooser once it has the focus.
  Window open_chooser() {
    desktop.press({XK_Control_L}, XK_n);
    std::optional<Window> chooser;
    EXPECT_TRUE(eventually(
        [&] {
          chooser = desktop.window_of(app->pid(), "Select a git repository", true);
          return chooser && desktop.has_focus(*chooser);
        },
        15s))
        << "no focused chooser\n"
        << errors();
    // Its folder's listing arrives after it shows.
    std::this_thread::sleep_for(scaled(1s));
    return chooser.value_or(None);
  }

  void wait_closed(Window chooser) {
    EXPECT_TRUE(eventually([&] { return !desktop.viewable(chooser); }, 10s))
        << "the chooser stayed open";
  }

  fs::path repo = m_root.path() / "code" / "grovekeep-site";
  fs::path next = m_root.path() / "code" / "tools";  // listed after it
  std::unique_ptr<support::Child> app;
  Window window = None;
};

TEST_F(FolderChooserTest, StartsInTheHomeFolder) {
  const Window chooser = open_chooser();
  ASSERT_NE(chooser, None);
  screenshot("folder-chooser-first");
  // Choose at once: the folder it shows.
  desktop.press({}, XK_Return);
  wait_closed(chooser);
  EXPECT_TRUE(eventually([&] { return projects() == std::set{home.string()}; }, 10s))
      << ::testing::PrintToString(projects());
}

TEST_F(FolderChooserTest, ATypedPathChoosesThatFolderAndTheNextOneStartsBesideIt) {
  Window chooser = open_chooser();
  ASSERT_NE(chooser, None);
  desktop.press({XK_Control_L}, XK_l);
  desktop.type(repo.string());
  // The completions of the folders on the way have arrived, as for a person who types and looks.
  std::this_thread::sleep_for(scaled(1s));
  screenshot("folder-chooser-typed");
  desktop.press({}, XK_Return);
  wait_closed(chooser);
  EXPECT_TRUE(eventually([&] { return projects() == std::set{repo.string()}; }, 10s))
      << ::testing::PrintToString(projects());
  // The page is done with the project once it has listed it.
  std::this_thread::sleep_for(scaled(2s));

  // Next time it starts beside the repository just chosen (selected in its folder), where a name
  // typed alone names the repository next to it; from the home folder it would name nothing.
  chooser = open_chooser();
  ASSERT_NE(chooser, None);
  screenshot("folder-chooser-again");
  desktop.press({XK_Control_L}, XK_l);
  desktop.type(next.filename().string());
  std::this_thread::sleep_for(scaled(1s));
  desktop.press({}, XK_Return);
  wait_closed(chooser);
  EXPECT_TRUE(eventually(
      [&] {
        return projects() == std::set{repo.string(), next.string()};
      },
      10s))
      << ::testing::PrintToString(projects());
}

}  // namespace
