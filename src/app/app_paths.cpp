#include "app/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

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

support::Status make_data_dir(const std::filesystem::path& dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  std::error_code ignored;
  if (!std::filesystem::is_directory(dir, ignored)) {
    if (std::filesystem::exists(dir, ignored))
      return support::fail("the data folder " + dir.string() + " is not a folder");
    return support::fail("could not create the data folder " + dir.string() + ": " +
                         made.message());
  }
  // It holds chats, accounts and logs: private to the user.
  ::chmod(dir.c_str(), 0700);
  return {};
}

}  // namespace app
