// One HTTP connection: the pages and the boot exchange, or the upgrade to the bridge, which it
// hands to a WsSession once the Host, the Origin and the session cookie are right. Runs on its
// connection's strand; drop() may be called from any thread.
#pragma once

#include <memory>
#include <optional>

#include "bridge/server_core.h"

namespace bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Core> core, tcp::socket socket);

  void start();

  // Closes the connection (on its strand), whatever it is waiting for.
  void drop();

 private:
  void read();

  void handle(http::request<http::empty_body> request);

  void write(http::response<http::string_body> response, bool keep_alive, bool head = false);

  void shutdown();

  std::shared_ptr<Core> m_core;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::empty_body>> m_parser;
};

}  // namespace bridge
