#include "updater/install_place.h"

#include <fmt/format.h>
#include <unistd.h>

namespace updater {
namespace {

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto at = path.begin();
  for (const auto& part : folder) {
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return at != path.end();
}

}  // namespace

bool installed_by_package_manager(const std::filesystem::path& executable) {
  // The file system hierarchy gives /usr to the distribution's packages and /usr/local to what
  // the machine's administrator installs by hand.
  return lies_under(executable, "/usr") && !lies_under(executable, "/usr/local");
}

std::optional<std::string> why_not_replaceable(const std::filesystem::path& executable) {
  if (installed_by_package_manager(executable)) return std::string(kPackageManagerInstall);
  const std::filesystem::path folder = executable.parent_path();
  // The swap renames a new file into the folder: writing the folder is what it takes.
  if (::access(folder.c_str(), W_OK) != 0)
    return fmt::format(
        "Installed in {}, which this user cannot change: update it the way it was "
        "installed.",
        folder.string());
  return std::nullopt;
}

}  // namespace updater
