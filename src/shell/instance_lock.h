// One running instance per app data folder: an exclusive flock on a lock file
// inside it, held for the life of the process (the descriptor is
// close-on-exec, so a restart by re-execution frees it for the new image).
#pragma once

#include <filesystem>
#include <memory>

#include "support/result.h"

namespace shell {

class InstanceLock {
 public:
  // Fails with "Grovekeep is already running (app data folder DIR)" while
  // another process holds the lock, or with the system's text.
  static support::Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& dir);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : m_fd(fd) {}
  int m_fd;
};

}  // namespace shell
