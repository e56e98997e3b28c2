#include "updater/self_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "support/atomic_file.h"
#include "support/durable_write.h"

namespace updater {
namespace {

std::string failure(const std::filesystem::path& path, int err) {
  return fmt::format("The update could not be installed at {}: {}", path.string(),
                     std::strerror(err));
}

std::string fd_path(pid_t pid, int fd) { return fmt::format("/proc/{}/fd/{}", pid, fd); }

std::string temp_prefix(const std::filesystem::path& executable) {
  return fmt::format(".{}.update-", executable.filename().string());
}

// The new file while it is written and checked. Without a name of its own where the folder's
// file system allows (O_TMPFILE), so nothing can be put in its place before it is linked in and
// a kill leaves nothing behind; else under its temporary name, created exclusively.
struct NewFile {
  int fd = -1;
  bool named = false;
  ~NewFile() {
    if (fd >= 0) ::close(fd);
  }
};

// 0 or the errno of the failure.
int open_new_file(const std::filesystem::path& folder, const std::filesystem::path& temp,
                  NewFile& file) {
  file.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file.fd >= 0) return 0;
  // The file system (or an old kernel) has no unnamed files.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  // A leftover of an install killed before its swap, under a reused pid, or something planted
  // there: gone before an exclusive create, which follows no link.
  ::unlink(temp.c_str());
  file.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file.fd < 0) return errno;
  file.named = true;
  return 0;
}

// Exchanges the two names where the file system can, so that the old file stays at `temp`
// until the swap is known to be right; else renames. True when exchanged.
bool swap_in(const std::filesystem::path& temp, const std::filesystem::path& path, int& err) {
  err = 0;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    err = errno;
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

std::filesystem::path update_temp_path(const std::filesystem::path& executable, pid_t pid) {
  return executable.parent_path() / fmt::format("{}{}", temp_prefix(executable), pid);
}

void remove_abandoned_update_files(const std::filesystem::path& executable) {
  const std::string prefix = temp_prefix(executable);
  support::remove_files_of_ended_writers(
      executable.parent_path(), [&](std::string_view name) -> std::optional<pid_t> {
        if (!name.starts_with(prefix)) return std::nullopt;
        const std::string_view digits = name.substr(prefix.size());
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
            std::to_string(pid) != digits)
          return std::nullopt;
        return pid;
      });
}

support::Status replace_executable(const std::filesystem::path& path, std::string_view bytes,
                                   const WrittenCheck& check, const InstallObserver& observer) {
  struct stat old_file {};
  if (::stat(path.c_str(), &old_file) != 0) return support::fail(failure(path, errno));
  // A set-user-id bit carried over would hand the new program someone else's rights.
  const mode_t mode = old_file.st_mode & 0777;
  // Beside the target, so the swap stays within one file system.
  const std::filesystem::path temp = update_temp_path(path, ::getpid());
  NewFile file;
  if (int err = open_new_file(path.parent_path(), temp, file); err != 0)
    return support::fail(failure(path, err));
  auto abandon = [&](int err) -> support::Status {
    if (file.named) ::unlink(temp.c_str());
    return support::fail(failure(path, err));
  };
  if (int err = support::write_durably(file.fd, bytes, mode); err != 0) return abandon(err);
  // Held for reading only from here on: a file still open for writing cannot be started.
  {
    const int reading = ::open(fd_path(::getpid(), file.fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (reading < 0) return abandon(errno);
    const int closed = ::close(file.fd);
    file.fd = reading;
    if (closed != 0) return abandon(errno);
  }
  struct stat written {};
  if (::fstat(file.fd, &written) != 0) return abandon(errno);
  if (observer) observer(InstallStep::Written);
  if (check) {
    if (auto accepted = check(fd_path(::getpid(), file.fd)); !accepted) {
      if (file.named) ::unlink(temp.c_str());
      return accepted;
    }
  }
  if (!file.named) {
    // Whatever stands at the temporary name goes first: a link is made only where none is.
    ::unlink(temp.c_str());
    if (::linkat(AT_FDCWD, fd_path(::getpid(), file.fd).c_str(), AT_FDCWD, temp.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
      return abandon(errno);
    file.named = true;
  }
  if (observer) observer(InstallStep::Linked);
  int err = 0;
  const bool exchanged = swap_in(temp, path, err);
  if (err != 0) return abandon(err);
  // What the swap put in place is whatever stood at the temporary name: the checked file, unless
  // someone replaced it there meanwhile.
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !same_file(now, written)) {
    if (exchanged) ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    ::unlink(temp.c_str());
    return support::fail(
        fmt::format("The update could not be installed at {}: the file written for it was "
                    "replaced at {} before it was swapped in",
                    path.string(), temp.string()));
  }
  // The old executable, now at the temporary name.
  if (exchanged) ::unlink(temp.c_str());
  if (observer) observer(InstallStep::Swapped);
  // The swap survives a power cut only once the folder entry is on disk; it has taken effect all
  // the same.
  (void)support::sync_folder(path.parent_path());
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

}  // namespace updater
