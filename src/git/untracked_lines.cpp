/*
 * Counts line feeds in one pass over 64 KiB chunks and feeds the same bytes to a UTF-8 checker.
 * The count is returned only when the file was read to its end and all of it was valid; otherwise
 * the result is 0.
 */
#include "git/untracked_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace git::detail {
namespace {

namespace fs = std::filesystem;

// Checks UTF-8 a chunk at a time, so a file is never held whole in memory.
class Utf8Stream {
 public:
  // m_need is how many continuation bytes are still due, m_lo to m_hi the range the next one must
  // fall in. E2 82 AC sets m_need to 2, then 1, then 0. The narrowed ranges after E0 and F0 refuse
  // overlong forms, after ED surrogates, after F4 values above U+10FFFF.
  void feed(unsigned char b) {
    if (!m_ok) return;
    if (m_need == 0) {
      if (b < 0x80) return;
      m_lo = 0x80;
      m_hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        m_need = 1;
      } else if (b == 0xE0) {
        m_need = 2;
        m_lo = 0xA0;
      } else if (b == 0xED) {
        m_need = 2;
        m_hi = 0x9F;
      } else if (b >= 0xE1 && b <= 0xEF) {
        m_need = 2;
      } else if (b == 0xF0) {
        m_need = 3;
        m_lo = 0x90;
      } else if (b >= 0xF1 && b <= 0xF3) {
        m_need = 3;
      } else if (b == 0xF4) {
        m_need = 3;
        m_hi = 0x8F;
      } else {
        m_ok = false;
      }
      return;
    }
    if (b < m_lo || b > m_hi) {
      m_ok = false;
      return;
    }
    // Only the first continuation byte can have a narrowed range.
    m_lo = 0x80;
    m_hi = 0xBF;
    --m_need;
  }
  // A character cut off by the end of the file leaves m_need above 0.
  bool valid() const { return m_ok && m_need == 0; }

 private:
  int m_need = 0;
  unsigned char m_lo = 0x80;
  unsigned char m_hi = 0xBF;
  bool m_ok = true;
};

}  // namespace

uint32_t untracked_lines(const fs::path& folder, std::string_view relative) {
  const fs::path full = folder / fs::path(relative);
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  std::array<char, 65536> buffer;
  Utf8Stream utf8;
  uint32_t newlines = 0;
  char last = '\n';
  bool any = false;
  bool failed = false;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      if (c == '\n') ++newlines;
      utf8.feed(static_cast<unsigned char>(c));
    }
    any = true;
    last = buffer[static_cast<size_t>(n - 1)];
  }
  ::close(fd);
  if (failed || !utf8.valid()) return 0;
  // "a\nb" has one line feed and ends in 'b', giving 2; "a\n" gives 1 and an empty file 0.
  return newlines + (any && last != '\n' ? 1u : 0u);
}

}  // namespace git::detail
