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
  if (fd < 0) return support::fail(std::string("the window cannot be loaded: ") + std::strerror(errno));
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

}  // namespace

support::Result<std::unique_ptr<WindowPart>> open_window_part(const WindowHost& host) {
  auto fd = module_file();
  if (!fd) return support::fail(fd.error());
  const std::string path = "/proc/self/fd/" + std::to_string(*fd);
  // Never closed: the window and its toolkit stay until the process ends. The mapping outlives
  // the descriptor.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(*fd);
  if (handle == nullptr) return support::fail(std::string("the window cannot be loaded: ") + ::dlerror());
  auto open = reinterpret_cast<OpenWindowPart>(::dlsym(handle, kOpenWindowSymbol));
  if (open == nullptr) return support::fail("the window module has no entry point");
  WindowPart* part = open(host);
  if (part == nullptr) return support::fail("no display to open");
  return std::unique_ptr<WindowPart>(part);
}

}  // namespace shell
