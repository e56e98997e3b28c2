#include "app/app_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/process/os_error.h"

namespace app {
namespace {

constexpr const char* kOwnFolderOnly = "Grovekeep keeps its data only in a folder of its own user";

std::unexpected<support::Error> not_ours(const std::filesystem::path& dir, uid_t owner) {
  return support::fail(
      fmt::format("the data folder {} belongs to uid {}; {}", dir.string(), owner, kOwnFolderOnly));
}

}  // namespace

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
  // It holds chats, accounts and logs: whoever else owns the folder, or a link that leads to it,
  // could read them or swap the files under us, as ssh refuses a key folder others can write.
  // A link of the user's own is theirs to make (data moved to another disk).
  struct stat link {};
  if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid())
    return not_ours(dir, link.st_uid);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return support::fail(fmt::format("could not open the data folder {}: {}", dir.string(),
                                     support::detail::os_error_text(errno)));
  struct stat folder {};
  if (::fstat(fd, &folder) != 0) {
    const int error = errno;
    ::close(fd);
    return support::fail(fmt::format("could not open the data folder {}: {}", dir.string(),
                                     support::detail::os_error_text(error)));
  }
  if (folder.st_uid != ::geteuid()) {
    ::close(fd);
    return not_ours(dir, folder.st_uid);
  }
  // Private to the user. Only a folder open to others must become so for the start to go on; a
  // stricter mode the change cannot undo hides nothing.
  if ((folder.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0 && (folder.st_mode & 077) != 0) {
    const int error = errno;
    ::close(fd);
    return support::fail(
        fmt::format("the data folder {} is open to other users and could not be made private: "
                    "{}; {}",
                    dir.string(), support::detail::os_error_text(error), kOwnFolderOnly));
  }
  ::close(fd);
  return {};
}

}  // namespace app
