#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "shell/window_part.h"

namespace shell {

support::Result<std::unique_ptr<WindowPart>> open_window_part(const WindowHost& host) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return support::fail("the executable's folder is unknown");
  self[n] = '\0';
  const std::filesystem::path module = std::filesystem::path(self).parent_path() / kWindowModuleName;
  // Never closed: the window and its toolkit stay until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return support::fail(std::string("the window cannot be loaded: ") + ::dlerror());
  auto open = reinterpret_cast<OpenWindowPart>(::dlsym(handle, kOpenWindowSymbol));
  if (open == nullptr) return support::fail(std::string("the window module is not ours: ") + module.string());
  WindowPart* part = open(host);
  if (part == nullptr) return support::fail("no display to open");
  return std::unique_ptr<WindowPart>(part);
}

}  // namespace shell
