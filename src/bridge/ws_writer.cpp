/*
 * Queues outgoing bytes and writes them to the socket from whichever thread sends. A send appends
 * to m_queue and, if nothing waits ahead, flush_locked() writes at once. When the socket is full,
 * m_draining hands the rest to drain_locked(), an asynchronous chain that repeats until the queue
 * is empty. Methods ending in _locked expect m_mutex to be held and must not call the public ones,
 * which lock it again. A failure closes the writer for good.
 */
#include "bridge/ws_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

namespace bridge {

namespace net = boost::asio;

namespace {

// The header of one unmasked, unfragmented text frame of `size` bytes, as a server sends it.
std::string text_frame_header(std::size_t size) {
  // The length takes its shortest form, high byte first: 5 bytes give 81 05, 300 bytes give 81 7E
  // 01 2C, and 65536 bytes need 7F and eight length bytes.
  std::string header;
  header.push_back(static_cast<char>(0x81));  // FIN, text
  if (size < 126) {
    header.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(size >> 8));
    header.push_back(static_cast<char>(size & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      header.push_back(static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF));
  }
  return header;
}

}  // namespace

WsWriter::WsWriter(const net::any_io_executor& executor) : m_descriptor(executor) {}

std::shared_ptr<WsWriter> WsWriter::attach(const net::any_io_executor& executor, int socket_fd) {
  // The writer must belong to a shared_ptr before anything can fail, since close_locked() calls
  // shared_from_this(); a constructor could not do this work.
  auto writer = std::make_shared<WsWriter>(executor);
  std::lock_guard lock(writer->m_mutex);
  const int own = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    writer->fail_locked(std::string("could not duplicate the connection's socket: ") +
                        std::strerror(errno));
    return writer;
  }
  boost::system::error_code error;
  writer->m_descriptor.assign(own, error);
  // The descriptor takes ownership of `own` only when assign succeeds, so on an error it is closed
  // by hand.
  if (error) {
    ::close(own);
    writer->fail_locked("could not watch the connection's socket: " + error.message());
  }
  return writer;
}

bool WsWriter::send_text(std::string payload) {
  std::string header = text_frame_header(payload.size());
  std::lock_guard lock(m_mutex);
  return send_locked(std::move(header), std::move(payload));
}

bool WsWriter::send_bytes(std::string bytes) {
  std::lock_guard lock(m_mutex);
  return send_locked(std::move(bytes), {});
}

bool WsWriter::send_locked(std::string header, std::string body) {
  if (m_closed) return false;
  // Straight to the socket unless something waits before it (or a cork holds it).
  const bool now = !m_draining && m_corks == 0 && m_queue.empty();
  // Queued even when it can go out at once, so what the socket leaves over is already in place.
  // `now` has to be worked out before this, while the queue may still be empty.
  queue_locked(std::move(header), std::move(body));
  if (now) flush_locked();
  return !m_closed;
}

void WsWriter::queue_locked(std::string header, std::string body) {
  for (std::string* piece : {&header, &body}) {
    // An empty payload is sent as its header alone. A zero-length piece would be left over once
    // the header was consumed, and sendmsg would return 0 for it, which flush_locked() treats as a
    // failure.
    if (piece->empty()) continue;
    if (m_queue.empty()) m_sent_of_first = 0;
    m_backlog += piece->size();
    m_queue.push_back(std::move(*piece));
  }
}

void WsWriter::cork() {
  std::lock_guard lock(m_mutex);
  ++m_corks;
}

void WsWriter::uncork() {
  std::lock_guard lock(m_mutex);
  // With two corks the first uncork leaves one and returns. During a drain the I/O thread picks up
  // the waiting pieces itself.
  if (--m_corks > 0 || m_draining || m_closed) return;
  flush_locked();
}

size_t WsWriter::gather_locked(std::array<iovec, kMaxPieces>& pieces) {
  size_t count = 0;
  for (size_t i = 0; i < m_queue.size() && count < kMaxPieces; ++i) {
    std::string& piece = m_queue[i];
    const size_t skip = i == 0 ? m_sent_of_first : 0;
    pieces[count++] = {piece.data() + skip, piece.size() - skip};
  }
  return count;
}

void WsWriter::flush_locked() {
  while (!m_queue.empty()) {
    std::array<iovec, kMaxPieces> pieces{};
    const size_t count = gather_locked(pieces);
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    // MSG_DONTWAIT keeps a full socket from blocking the thread while it holds the lock;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE.
    const ssize_t n =
        ::sendmsg(m_descriptor.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      consume_locked(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is full: the I/O thread sends the rest once it has room.
      m_draining = true;
      net::post(m_descriptor.get_executor(), [self = shared_from_this()] { self->drain(); });
      return;
    } else {
      return fail_locked(std::string("the connection failed: ") + std::strerror(errno));
    }
  }
}

// `sent` may end inside a piece. With pieces of 4 and 300 bytes and 104 sent, the first is popped
// and m_sent_of_first becomes 100, where the next gather starts.
void WsWriter::consume_locked(size_t sent) {
  m_backlog -= sent;
  while (sent > 0) {
    const size_t left = m_queue.front().size() - m_sent_of_first;
    if (sent < left) {
      m_sent_of_first += sent;
      return;
    }
    sent -= left;
    m_queue.pop_front();
    m_sent_of_first = 0;
  }
}

void WsWriter::drain() {
  std::lock_guard lock(m_mutex);
  drain_locked();
}

void WsWriter::drain_locked() {
  if (m_closed) return;
  if (m_queue.empty()) {
    // Cleared only once nothing is left, so frames sent during the drain line up behind it and
    // keep their order.
    m_draining = false;
    return;
  }
  // The buffers only point into m_queue, so its pieces must stay until the handler runs; the two
  // local containers may go, as asio keeps its own copy of the buffer list.
  std::array<iovec, kMaxPieces> gathered{};
  std::vector<net::const_buffer> pieces;
  for (size_t i = 0, count = gather_locked(gathered); i < count; ++i)
    pieces.emplace_back(gathered[i].iov_base, gathered[i].iov_len);
  // asio tries the send at once and completes through the executor either way, so the
  // completion never runs inside this lock.
  m_descriptor.async_write_some(
      pieces, [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
        std::lock_guard lock(self->m_mutex);
        // After a close the queue may already be cleared, and consuming from it would read a front
        // that is gone.
        if (self->m_closed) return;
        if (error) return self->fail_locked("the connection failed: " + error.message());
        self->consume_locked(n);
        self->drain_locked();
      });
}

void WsWriter::close() {
  std::lock_guard lock(m_mutex);
  close_locked();
}

void WsWriter::fail_locked(std::string error) {
  // The first error is kept, as later ones tend to follow from it. A plain close() leaves the text
  // empty.
  if (m_error.empty()) m_error = std::move(error);
  close_locked();
}

void WsWriter::close_locked() {
  // Lets the closing be posted once, however many failures and close() calls arrive.
  if (m_closed) return;
  m_closed = true;
  // Closed on the I/O thread: a send in flight there still reads the queue until it is
  // cancelled, which closing the descriptor does.
  net::post(m_descriptor.get_executor(), [self = shared_from_this()] {
    std::lock_guard lock(self->m_mutex);
    boost::system::error_code ignored;
    self->m_descriptor.close(ignored);
    self->m_queue.clear();
    self->m_backlog = 0;
  });
}

bool WsWriter::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

std::string WsWriter::error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

size_t WsWriter::backlog() const {
  std::lock_guard lock(m_mutex);
  return m_backlog;
}

}  // namespace bridge
