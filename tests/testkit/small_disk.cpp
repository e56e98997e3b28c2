/*
 * Makes a disk that is really full by mounting a tmpfs of limited size and using up its blocks
 * with one filler file, which fill grows and make_room deletes. A SmallDisk exists only once its
 * mount succeeded, so the destructor has both a mount and a folder to undo.
 */
#include "testkit/small_disk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFiller = ".filler";

}  // namespace

std::expected<std::unique_ptr<SmallDisk>, std::string> SmallDisk::mount(size_t bytes) {
  std::string pattern = (fs::temp_directory_path() / "gk-small-disk-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::strerror(errno));
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Copied before rmdir can overwrite errno.
    std::string why = std::strerror(errno);
    ::rmdir(pattern.c_str());
    return std::unexpected("mount -t tmpfs " + pattern + ": " + why);
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(pattern));
}

SmallDisk::~SmallDisk() {
  ::umount2(m_path.c_str(), MNT_DETACH);
  ::rmdir(m_path.c_str());
}

void SmallDisk::fill() {
  // Appending lets a repeated fill carry on from the filler already there.
  int fd = ::open((m_path / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Big pieces first, then small ones, so no block is left that a later write could take.
  for (size_t piece : {size_t{1} << 16, size_t{4096}, size_t{512}, size_t{1}}) {
    std::vector<char> zeros(piece, 'x');
    // A short write ends the loop too: with 20480 bytes left, the 65536-byte piece stores 20480
    // and the next size takes over.
    while (::write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size())) {
    }
  }
  ::close(fd);
}

void SmallDisk::make_room() {
  std::error_code ignored;
  fs::remove(m_path / kFiller, ignored);
}

size_t SmallDisk::free_bytes() const {
  struct statvfs stats {};
  if (::statvfs(m_path.c_str(), &stats) != 0) return 0;
  // Blocks are counted in f_frsize units: 3 of 4096 give 12288.
  return static_cast<size_t>(stats.f_bavail) * stats.f_frsize;
}

}  // namespace testkit
