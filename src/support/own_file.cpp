#include "support/own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace support {
namespace {

// Removes the link at `path` when one is still there once the folder is held (another start may
// have removed it and made the file already). False when a link stays.
bool remove_link(const std::filesystem::path& path) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be locked (a file system without flock) still has its link removed: only
  // a second start at the same moment is then not kept apart.
  if (held >= 0)
    while (::flock(held, LOCK_EX) != 0 && errno == EINTR) {
    }
  struct stat at {};
  const bool stays =
      ::lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode) && ::unlink(path.c_str()) != 0;
  if (held >= 0) ::close(held);
  return !stays;
}

}  // namespace

int open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (!remove_link(path)) {
    errno = ELOOP;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

std::string planted_link_text(const std::filesystem::path& path) {
  return path.string() +
         " is a symbolic link; Grovekeep opens its files only inside its own folder";
}

}  // namespace support
