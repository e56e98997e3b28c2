// One WebSocket connection of the page at /bridge: it reads the page's messages, answers them
// and carries the events its listeners asked for. Runs on its connection's strand; deliver(),
// send() and close() may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/server_core.h"
#include "bridge/ws_writer.h"
#include "bridge/ws_writer_stream.h"
#include "commands/dispatcher.h"

namespace bridge {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Core> core, tcp::socket socket);

  void start(http::request<http::empty_body> request);

  // Sends the event to each of this connection's listeners of `name`.
  void deliver(std::string_view name, const std::string& name_json, const std::string& payload);

  void send(std::string frame);

  void close();

 private:
  void read();

  void closed();

  // Frames leave in the order they were sent: the sending happens under the lock that also
  // orders listening and delivery.
  void send_locked(std::string frame);

  commands::Reply reply_to(Json id);

  void handle(std::string text);

  void command(const Json& id, std::string name, Json args);

  std::shared_ptr<Core> m_core;
  websocket::stream<WsWriterStream> m_ws;
  std::shared_ptr<WsWriter> m_writer;
  beast::flat_buffer m_buffer;

  std::mutex m_mutex;  // guards the fields below
  std::map<int64_t, std::string> m_listeners;
  int64_t m_next_listener = 1;
  bool m_closed = false;
};

}  // namespace bridge
