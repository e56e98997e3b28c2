#include "app/application.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "app/app_paths.h"
#include "app/path_repair.h"
#include "support/log.h"

namespace app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// The built-in context: identity and version. Produced on a thread with a
// large stack, as the shell does for its generated configuration.
struct Context {
  std::string product = kProductName;
  std::string version = kVersion;
  std::string bundle_id = kBundleId;
};

Context produce_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  struct Slot {
    std::optional<Context> context;
  } slot;
  pthread_t thread;
  auto body = +[](void* arg) -> void* {
    static_cast<Slot*>(arg)->context.emplace();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &slot) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!slot.context) fatal("the generated context failed during creation");
  return std::move(*slot.context);
}

}  // namespace

Application::Application(LaunchOptions options) : m_options(options) {}
Application::~Application() = default;

LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
    options.headless = true;
  return options;
}

support::Status setup(Application& app) {
  auto dir = app_data_dir();
  if (!dir) return support::fail(dir.error());
  // The folder holds chats, accounts and logs: private to the user.
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  ::chmod(dir->c_str(), 0700);
  app.set_data_dir(*dir);
  logx::init(*dir / "grovekeep.log");
  return start_services(app);
}

void exit_work(Application& app) { (void)app; }

int run(int argc, char** argv) {
  path::fix_path();

  // Signals are taken synchronously by the main thread; block them before
  // any other thread exists so every later thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const Context context = produce_context();
  (void)context;

  Application app(parse_launch_options(argc, argv));
  if (auto status = setup(app); !status)
    fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                      status.error()));

  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  exit_work(app);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace app
