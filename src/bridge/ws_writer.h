// The sending side of one page connection, usable from any thread.
//
// A frame is sent by the thread that has it (the agent's reader, a command's thread): while
// nothing waits before it, it goes straight to the socket, without waking the I/O thread. What
// the socket cannot take at once waits here, in order, and the I/O thread sends it when the
// socket has room; frames queued meanwhile follow it. Frames never interleave: each is handed
// over whole, the WebSocket stream's own frames (the handshake's answer, pongs, pings, close)
// included, through WsWriterStream.
//
// The writer sends on a descriptor of its own, a duplicate of the connection's socket. The
// WebSocket stream closes its descriptor when it ends, on its own thread; a descriptor number
// that another thread could be about to send on must never be closed under it (the number can
// be reused at once by a file of some other part of the core). The duplicate is closed here
// only, under the writer's lock.
#pragma once

#include <sys/uio.h>

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace bridge {

class WsWriter : public std::enable_shared_from_this<WsWriter> {
 public:
  // A writer over a duplicate of `socket_fd`, its waits and completions on `executor`. One that
  // could not duplicate it is closed (its sends fail) and says why in `error()`.
  static std::shared_ptr<WsWriter> attach(const boost::asio::any_io_executor& executor,
                                          int socket_fd);

  explicit WsWriter(const boost::asio::any_io_executor& executor);
  WsWriter(const WsWriter&) = delete;
  WsWriter& operator=(const WsWriter&) = delete;

  // Sends `payload` as one text frame. False once the writer is closed, or when the socket
  // failed (the writer is then closed).
  bool send_text(std::string payload);

  // Sends bytes that are already whole frames (or the handshake's answer).
  bool send_bytes(std::string bytes);

  // While corked (by any thread, any number of times), what is sent waits in order; the last
  // uncork sends all of it in one go.
  void cork();
  void uncork();

  // Drops what waits and closes the duplicate (on the I/O thread, after any send in flight);
  // sends after this fail.
  void close();

  bool closed() const;
  std::string error() const;
  // Bytes handed over and not yet taken by the socket.
  std::size_t backlog() const;

 private:
  // Sends `header` then `body` now, or queues them (or what of them the socket did not take).
  bool send_locked(std::string header, std::string body);
  void queue_locked(std::string header, std::string body);
  // At most this many pieces go to the socket in one call.
  static constexpr std::size_t kMaxPieces = 64;
  // The queue's first pieces, from where the socket stopped; returns how many.
  std::size_t gather_locked(std::array<iovec, kMaxPieces>& pieces);
  // Sends from the queue on this thread; the I/O thread takes over what the socket cannot take.
  void flush_locked();
  void consume_locked(std::size_t sent);
  // On the I/O thread: hands the queue to the socket, until it is empty.
  void drain();
  void drain_locked();
  void fail_locked(std::string error);
  void close_locked();

  mutable std::mutex m_mutex;  // guards everything below
  boost::asio::posix::stream_descriptor m_descriptor;
  // Pieces waiting, in order; the first may be partly sent. While one is being sent by the I/O
  // thread the pieces are not touched (a deque keeps its elements in place as it grows).
  std::deque<std::string> m_queue;
  std::size_t m_sent_of_first = 0;
  std::size_t m_backlog = 0;
  bool m_draining = false;  // the I/O thread owns the sending until the queue is empty
  int m_corks = 0;
  bool m_closed = false;
  std::string m_error;
};

}  // namespace bridge
