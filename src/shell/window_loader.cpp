#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/window_part.h"

// The module's bytes, carried in the executable (window_module_image.cpp, generated).
extern "C" const unsigned char gk_window_module_begin[];
extern "C" const unsigned char gk_window_module_end[];

namespace shell {
namespace {

// The module goes into an anonymous memory file and is opened from there: the executable alone is
// the application, so the window always matches the core it runs in, also after an update.
support::Result<int> module_file() {
  const int fd = ::memfd_create("grovekeep-window", MFD_CLOEXEC);
  if (fd < 0)
    return support::fail(std::string("the window cannot be loaded: ") + std::strerror(errno));
  const unsigned char* at = gk_window_module_begin;
  while (at < gk_window_module_end) {
    const ssize_t n = ::write(fd, at, static_cast<size_t>(gk_window_module_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return support::fail("the window cannot be loaded: " + reason);
    }
    at += n;
  }
  return fd;
}

// The module, opened once: the window and a message box after a failed start share one copy of
// it and of the toolkit it initialised.
support::Result<void*> module_handle() {
  static const support::Result<void*> handle = []() -> support::Result<void*> {
    auto fd = module_file();
    if (!fd) return support::fail(fd.error());
    const std::string path = "/proc/self/fd/" + std::to_string(*fd);
    // Never closed: the window and its toolkit stay until the process ends. The mapping outlives
    // the descriptor.
    void* opened = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(*fd);
    if (opened == nullptr)
      return support::fail(std::string("the window cannot be loaded: ") + ::dlerror());
    return opened;
  }();
  return handle;
}

template <class Entry>
support::Result<Entry> entry_point(const char* name) {
  auto handle = module_handle();
  if (!handle) return support::fail(handle.error());
  auto entry = reinterpret_cast<Entry>(::dlsym(*handle, name));
  if (entry == nullptr)
    return support::fail(std::string("the window module has no entry point ") + name);
  return entry;
}

}  // namespace

support::Result<std::unique_ptr<WindowPart>> open_window_part(const WindowHost& host) {
  auto open = entry_point<OpenWindowPart>(kOpenWindowSymbol);
  if (!open) return support::fail(open.error());
  WindowPart* part = (*open)(host);
  if (part == nullptr) return support::fail("no display to open");
  return std::unique_ptr<WindowPart>(part);
}

support::Status show_start_failure(const std::string& app_id, std::string_view text) {
  auto show = entry_point<ShowStartFailure>(kStartFailureSymbol);
  if (!show) return support::fail(show.error());
  if (!(*show)(app_id.c_str(), std::string(text).c_str())) return support::fail("no display to open");
  return {};
}

}  // namespace shell
