// One running instance per app data folder: an exclusive flock on a lock file
// inside it, held for the life of the process (the descriptor is
// close-on-exec, so a restart by re-execution frees it for the new image).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace shell {

struct LockError {
  enum class Kind {
    Held,    // another process holds the lock: Grovekeep runs on this folder already
    Failed,  // the lock file could not be opened or locked
  };
  Kind kind = Kind::Failed;
  std::string text;
};

class InstanceLock {
 public:
  // Fails with "Grovekeep is already running (app data folder DIR)" (kind Held) while another
  // process holds the lock, or with the system's text (kind Failed). A symbolic link at the lock
  // file's name is removed and the file made anew (see own_file.h); one that stays fails with
  // "DIR/grovekeep.lock is a symbolic link; ..." (kind Failed).
  static std::expected<std::unique_ptr<InstanceLock>, LockError> acquire(
      const std::filesystem::path& dir);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : m_fd(fd) {}
  int m_fd;
};

}  // namespace shell
