// A file system of the test's own, small enough to fill: a tmpfs mounted on a fresh folder. A test
// puts a data folder on it, fills it to see what a full disk does to the code under test, and
// makes room again to see what comes back.
//
// Mounting needs the right to mount (the tests run as root on this machine and in CI); where it is
// missing, `mount` says why, for the test's skip message.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace testkit {

class SmallDisk {
 public:
  // A tmpfs of `bytes` (a multiple of the page size) on a fresh temporary folder; the system's
  // error text when it cannot be mounted.
  static std::expected<std::unique_ptr<SmallDisk>, std::string> mount(size_t bytes);
  // Detaches the file system (lazily, so files a test left open do not keep it) and removes the
  // folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // Writes a filler file until the disk refuses more, so that the next write that needs a new
  // block fails with ENOSPC.
  void fill();
  // Removes the filler: the room it took is free again.
  void make_room();
  // Bytes still free.
  size_t free_bytes() const;

 private:
  explicit SmallDisk(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

}  // namespace testkit
