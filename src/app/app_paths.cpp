#include "app/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace app {

support::Result<std::filesystem::path> app_data_dir() {
  // Relative XDG values are invalid by the base-directory rules and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0')
    return support::fail("unknown path: no home directory to hold the app data folder");
  return std::filesystem::path(home) / ".local" / "share" / kBundleId;
}

}  // namespace app
