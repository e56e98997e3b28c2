// A file whose reads fail with EIO, with no device to break: a process's memory at address 0,
// bind-mounted over a file of the test (a symbolic link to it would be refused as a link, since
// nothing in the data folder is opened through one). Header-only.
//
// Mounting needs the right to mount (the tests run as root on this machine and in CI); where it is
// missing, the system's text says why, for the test's skip message.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace testkit {

class FailingFile {
 public:
  // Over the existing file at `path`, until the result is dropped.
  static std::expected<std::unique_ptr<FailingFile>, std::string> mount(
      const std::filesystem::path& path) {
    if (::mount("/proc/self/mem", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::unexpected(std::string(std::strerror(errno)));
    return std::unique_ptr<FailingFile>(new FailingFile(path));
  }
  // The file as it was before, again.
  ~FailingFile() { ::umount2(m_path.c_str(), MNT_DETACH); }
  FailingFile(const FailingFile&) = delete;
  FailingFile& operator=(const FailingFile&) = delete;

 private:
  explicit FailingFile(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

}  // namespace testkit
