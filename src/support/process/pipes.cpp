/*
 * Moves bytes through pipe descriptors with a buffering reader and a plain writer, each the owner
 * of one descriptor, -1 meaning none. Line reading pulls chunks into m_buffer through fill() and
 * hands them out from m_start on, so a chunk may bring in more than the line asked for. read() and
 * read_to_end() therefore hand out that remainder before anything newer. Failed reads and writes
 * come back as results with the errno's text.
 */
#include "support/process/process.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/process/descriptors.h"
#include "support/process/os_error.h"

namespace support {

using detail::close_fd;
using detail::os_error_text;
using detail::write_no_sigpipe;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

PipeReader::PipeReader(int fd) : m_fd(fd) {}

PipeReader::PipeReader(PipeReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_buffer(std::move(other.m_buffer)),
      m_start(std::exchange(other.m_start, 0)) {
  // A moved-from string has unspecified content; clearing it keeps it in step with the source's
  // m_start of 0.
  other.m_buffer.clear();
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_buffer = std::move(other.m_buffer);
    other.m_buffer.clear();
    m_start = std::exchange(other.m_start, 0);
  }
  return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
  close_fd(m_fd);
  m_buffer.clear();
  m_start = 0;
}

Result<bool> PipeReader::fill() {
  if (m_fd < 0) return fail("the stream is not open");
  // Drops handed-out bytes once they fill at least half of the buffer, so an erase never moves
  // more than it frees: with m_start 6 of 10, 4 bytes move to the front. This changes m_start, so
  // callers must not keep absolute positions across the call.
  if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  std::size_t old_size = m_buffer.size();
  m_buffer.resize(old_size + kChunk);
  ssize_t n;
  do {
    n = ::read(m_fd, m_buffer.data() + old_size, kChunk);
  } while (n < 0 && errno == EINTR);
  // Cuts off the unused part of the chunk; a failed read counts as 0 bytes, which restores the old
  // content.
  m_buffer.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0) return fail(os_error_text(errno));
  return n > 0;
}

bool PipeReader::wait_readable(const std::stop_token& stop) {
  if (!stop.stop_possible()) return true;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return !stop.stop_requested();  // then only a read ends the wait
  // A stop request writes to the eventfd, which wakes the unlimited poll below, and the loop
  // condition then sees the request. If it came earlier, the callback runs right here and the loop
  // is not entered.
  std::stop_callback ring(stop, [wake] {
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  bool readable = false;
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{.fd = m_fd, .events = POLLIN, .revents = 0},
                     {.fd = wake, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      readable = true;  // the read reports what is wrong
      break;
    }
    if (fds[0].revents != 0) {
      readable = true;
      break;
    }
  }
  ::close(wake);
  return readable;
}

Result<std::optional<std::string>> PipeReader::read_line() { return read_line(std::stop_token()); }

Result<std::optional<std::string>> PipeReader::read_line(const std::stop_token& stop) {
  std::size_t scanned = m_start;
  while (true) {
    std::size_t newline = m_buffer.find('\n', scanned);
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(m_start, newline - m_start);
      m_start = newline + 1;
      return line;
    }
    // Only new bytes need searching. With m_start 6 and 10 bytes buffered this is 4; the search
    // resumes at 4 if fill() compacted, else at 10.
    scanned = m_buffer.size() - m_start;  // relative: fill() may compact the buffer
    if (!wait_readable(stop)) return std::optional<std::string>();
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    scanned += m_start;
    if (!*more) {
      // Leftover bytes at the end of the stream are the last line; the call after that finds
      // nothing and reports the end.
      if (m_start == m_buffer.size()) return std::optional<std::string>();
      std::string line = m_buffer.substr(m_start);
      m_buffer.clear();
      m_start = 0;
      return line;
    }
  }
}

bool PipeReader::spin_until_ready(std::chrono::steady_clock::time_point deadline) {
  if (m_start < m_buffer.size() || m_fd < 0) return true;
  pollfd ready{.fd = m_fd, .events = POLLIN, .revents = 0};
  while (true) {
    // Input, the writer's end closed, or an error: read() returns at once in each case.
    const int n = ::poll(&ready, 1, 0);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

Result<std::size_t> PipeReader::read(char* data, std::size_t size) {
  // Buffered bytes are returned alone, even when fewer than size, since reading more could block.
  if (m_start < m_buffer.size()) {
    std::size_t n = std::min(size, m_buffer.size() - m_start);
    std::memcpy(data, m_buffer.data() + m_start, n);
    m_start += n;
    if (m_start == m_buffer.size()) {
      m_buffer.clear();
      m_start = 0;
    }
    return n;
  }
  if (m_fd < 0) return fail("the stream is not open");
  ssize_t n;
  do {
    n = ::read(m_fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(os_error_text(errno));
  return static_cast<std::size_t>(n);
}

Result<std::string> PipeReader::read_to_end() {
  while (true) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  std::string all = m_buffer.substr(m_start);
  m_buffer.clear();
  m_start = 0;
  return all;
}

PipeWriter::PipeWriter(int fd) : m_fd(fd) {}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

PipeWriter::~PipeWriter() { close(); }

void PipeWriter::close() { close_fd(m_fd); }

Status PipeWriter::write_all(std::string_view bytes) {
  if (m_fd < 0) return fail("the stream is not open");
  while (!bytes.empty()) {
    ssize_t n = write_no_sigpipe(m_fd, bytes.data(), bytes.size());
    if (n < 0) return fail(os_error_text(errno));
    // A short write only moves the view forward; the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace support
