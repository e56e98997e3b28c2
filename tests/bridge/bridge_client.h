// A small blocking client of the bridge for tests and benchmarks: the boot line, plain HTTP
// requests, the session cookie and a WebSocket whose upgrade headers the caller chooses.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "support/json/json.h"
#include "testkit/time_scale.h"

namespace bridge_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// What the core's boot line says: where it listens, and the target of its one-time start link.
struct BootLine {
  uint16_t port = 0;
  std::string boot_target;  // "/?boot=<code>"
};

// The line "http://127.0.0.1:PORT/?boot=<64 hex digits>"; none for any other line.
inline std::optional<BootLine> parse_boot_line(const std::string& line) {
  std::smatch match;
  if (!std::regex_match(line, match,
                        std::regex(R"(http://127\.0\.0\.1:(\d+)/\?boot=([0-9a-f]{64}))")))
    return std::nullopt;
  return BootLine{.port = static_cast<uint16_t>(std::stoi(match[1])),
                  .boot_target = "/?boot=" + match[2].str()};
}

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

inline HttpAnswer http_get(uint16_t port, const std::string& target,
                           const std::map<std::string, std::string>& headers = {}) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  HttpAnswer answer{.status = static_cast<int>(response.result_int()), .body = response.body()};
  for (const auto& field : response)
    answer.headers[std::string(field.name_string())] = field.value();
  return answer;
}

// The session cookie ("gk_session=...") the boot URL's answer sets, or none.
inline std::optional<std::string> redeem(uint16_t port, const std::string& boot_target) {
  auto answer = http_get(port, boot_target);
  auto it = answer.headers.find("Set-Cookie");
  if (answer.status != 302 || it == answer.headers.end()) return std::nullopt;
  return it->second.substr(0, it->second.find(';'));
}

// The status of the answer to a request written as it is (header lines joined by "\r\n").
inline int raw_status(uint16_t port, const std::string& request) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(stream, net::buffer(request));
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an upgrade's answer has no body
  beast::error_code error;
  http::read_header(stream, buffer, parser, error);
  if (error) return 0;
  return static_cast<int>(parser.get().result_int());
}

struct UpgradeHeaders {
  std::string host;
  std::optional<std::string> origin;
  std::optional<std::string> cookie;
};

// Opens `ws` on the bridge at 127.0.0.1:`port` with these upgrade headers, taking frames of up
// to `max_frame` bytes; the HTTP status of a refused upgrade, none once the bridge is open.
inline std::optional<int> open_bridge(websocket::stream<beast::tcp_stream>& ws, uint16_t port,
                                      const UpgradeHeaders& headers, size_t max_frame) {
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    if (headers.origin) req.set(http::field::origin, *headers.origin);
    if (headers.cookie) req.set(http::field::cookie, *headers.cookie);
  }));
  ws.read_message_max(max_frame);
  websocket::response_type response;
  beast::error_code error;
  ws.handshake(response, headers.host, "/bridge", error);
  if (error) return static_cast<int>(response.result_int());
  return std::nullopt;
}

class BridgeClient {
 public:
  // Connects; on a refused upgrade, `refused_status` holds the HTTP status.
  BridgeClient(uint16_t port, const UpgradeHeaders& headers) : m_ws(m_io) {
    refused_status = open_bridge(m_ws, port, headers, 64 * 1024 * 1024);
  }

  bool connected() const { return !refused_status; }

  void send(const support::Json& message) { send_text(support::to_compact(message)); }

  // A text frame as it is, for what no JSON writer of ours would write.
  void send_text(const std::string& text) {
    m_ws.text(true);
    m_ws.write(net::buffer(text));
  }

  // The next frame as JSON; none when nothing arrives within `wait` (an idle machine's, scaled
  // here; the connection is then closed).
  std::optional<support::Json> receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    beast::flat_buffer buffer;
    std::optional<support::Json> frame;
    bool done = false;
    m_ws.async_read(buffer, [&](beast::error_code error, size_t) {
      done = true;
      if (!error) frame = support::Json::parse(beast::buffers_to_string(buffer.data()));
    });
    m_io.restart();
    m_io.run_for(testkit::scaled(wait));
    if (!done) {
      beast::get_lowest_layer(m_ws).close();
      m_io.restart();
      m_io.run();
    }
    return frame;
  }

  // Sends a command and returns the next frame (tests send one at a time).
  std::optional<support::Json> call(int id, const std::string& cmd,
                                    support::Json args = support::Json::object()) {
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return receive();
  }

  std::optional<int> refused_status;

 private:
  net::io_context m_io;
  websocket::stream<beast::tcp_stream> m_ws;
};

}  // namespace bridge_test
