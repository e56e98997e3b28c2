/*
 * Reads a workspace file in one pass: the path is confined to the folder first, then a single
 * descriptor serves both the size query and a bounded read, and the bytes are finally classed as
 * binary or decoded as text.
 */
#include "git/file_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "git/text.h"
#include "support/unicode.h"

namespace git {

support::Result<FileContent> read_file(const std::filesystem::path& folder,
                                       const std::string& relative_path) {
  auto full = detail::confine(folder, relative_path);
  if (!full) return support::fail(full.error());

  // Non-blocking, so a FIFO in the tree answers at once instead of waiting for a writer.
  int fd = ::open(full->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return support::fail(detail::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    return support::fail(detail::os_error_text(error));
  }

  // One byte past the cap is enough to know the file is longer.
  std::string bytes(kReadFileCap + 1, '\0');
  size_t length = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full, the file
  // ends or no data is ready.
  while (length < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      int error = errno;
      ::close(fd);
      return support::fail(detail::os_error_text(error));
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(length);

  FileContent file{.path = relative_path,
                   .content = {},
                   .binary = false,
                   .truncated = false,
                   .size = static_cast<uint64_t>(st.st_size)};
  // Without a NUL, find gives npos, which is never below the limit, so an empty file counts as
  // text. A binary file keeps its size but leaves truncated false.
  if (bytes.find('\0', 0) < std::min(length, kBinaryProbeBytes)) {
    file.binary = true;
    return file;
  }
  file.truncated = length > kReadFileCap;
  // The cut can split a multi-byte character, which the lossy decoding absorbs.
  file.content = support::decode_lossy(std::string_view(bytes).substr(0, kReadFileCap));
  return file;
}

}  // namespace git
