// The stream under a page connection's WebSocket: reads come from the TCP stream, and every
// write the WebSocket stream makes of its own (the handshake's answer, pongs, keep-alive pings,
// close) goes through the connection's WsWriter, whole, so it never lands inside a frame sent
// from another thread. The WebSocket stream is used for reading only; frames are sent with the
// writer.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>
#include <string>
#include <utility>

#include "bridge/ws_writer.h"

namespace bridge {

class WsWriterStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit WsWriterStream(boost::asio::ip::tcp::socket socket) : m_next(std::move(socket)) {}

  void use(std::shared_ptr<WsWriter> writer) { m_writer = std::move(writer); }

  executor_type get_executor() noexcept { return m_next.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return m_next; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return m_next; }

  template <class MutableBuffers, class ReadToken>
  auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
    return m_next.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBuffers, class WriteToken>
  auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          std::string bytes(boost::asio::buffer_size(buffers), '\0');
          boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
          const std::size_t size = bytes.size();
          const bool sent = m_writer && m_writer->send_bytes(std::move(bytes));
          const boost::system::error_code error =
              sent ? boost::system::error_code() : make_error_code(boost::asio::error::broken_pipe);
          boost::asio::post(get_executor(),
                            boost::beast::bind_handler(std::move(handler), error, sent ? size : 0));
        },
        token, buffers);
  }

 private:
  boost::beast::tcp_stream m_next;
  std::shared_ptr<WsWriter> m_writer;
};

// The WebSocket stream's closing handshake ends with the TCP teardown of the socket below.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, WsWriterStream& stream,
                    TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, stream.next_layer().socket(),
                                          std::forward<TeardownHandler>(handler));
}

inline void teardown(boost::beast::role_type role, WsWriterStream& stream,
                     boost::system::error_code& error) {
  boost::beast::websocket::teardown(role, stream.next_layer().socket(), error);
}

}  // namespace bridge
