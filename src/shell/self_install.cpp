#include "shell/self_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell {
namespace {

std::string failure(const std::filesystem::path& path, int err) {
  return fmt::format("The update could not be installed at {}: {}", path.string(),
                     std::strerror(err));
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

support::Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return support::fail(
        fmt::format("The running executable could not be found: {}", error.message()));
  return path;
}

support::Status replace_executable(const std::filesystem::path& path, std::string_view bytes,
                                   const WrittenCheck& check, const InstallObserver& observer) {
  struct stat old_file {};
  if (::stat(path.c_str(), &old_file) != 0) return support::fail(failure(path, errno));
  // A set-user-id bit carried over would hand the new program someone else's rights.
  const mode_t mode = old_file.st_mode & 0777;
  // Beside the target, so the rename stays within one file system.
  std::filesystem::path temp =
      path.parent_path() / fmt::format(".{}.update-{}", path.filename().string(), ::getpid());
  // A leftover of an install killed before its rename, under a reused pid, or something planted
  // there: gone before an exclusive create, which follows no link.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return support::fail(failure(path, errno));
  auto abandon = [&](int err) -> support::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return support::fail(failure(path, err));
  };
  if (int err = write_all(fd, bytes); err != 0) return abandon(err);
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);
  if (observer) observer(InstallStep::Written);
  if (check) {
    if (auto accepted = check(temp); !accepted) {
      ::unlink(temp.c_str());
      return accepted;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
  if (observer) observer(InstallStep::Swapped);
  // The rename survives a power cut only once the folder entry is on disk.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

support::Status relaunch(const std::filesystem::path& path, char** argv) {
  std::fflush(nullptr);
  ::execv(path.c_str(), argv);
  const int err = errno;
  ::execv("/proc/self/exe", argv);
  return support::fail(fmt::format("Grovekeep could not start {} ({}) nor itself again ({})",
                                   path.string(), std::strerror(err), std::strerror(errno)));
}

}  // namespace shell
