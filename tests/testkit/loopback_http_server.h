// A scripted HTTP server on 127.0.0.1 for tests: records every request and answers each with
// what the handler returns, each connection on a thread of its own; and the listener beneath it,
// which the other loopback servers of the tests share. Header-only.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testkit {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    return {};
  }
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before answering
};

// Whether a connection carries one request, or as many as the client keeps it open for.
enum class Connections { OneRequest, KeepAlive };

// Accepts connections on 127.0.0.1 (on a port the system chooses) and serves each on a thread of
// its own until it is destroyed: then it stops accepting and joins every connection's thread, so
// `serve` must come to an end by itself (a time limit on the socket, or a wake of its owner's).
// An owner declares it last, so that it stops before whatever `serve` uses goes away.
class LoopbackListener {
 public:
  using Serve = std::function<void(boost::asio::ip::tcp::socket)>;

  explicit LoopbackListener(Serve serve)
      : m_serve(std::move(serve)), m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    m_accept_thread = std::thread([this] { accept_loop(); });
  }

  ~LoopbackListener() {
    m_stopping = true;
    // Wake the blocking accept with a connection of our own.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(m_io);
    poke.connect(m_acceptor.local_endpoint(), ec);
    m_accept_thread.join();
    for (auto& t : m_connections) t.join();
  }

  uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  void accept_loop() {
    while (true) {
      boost::asio::ip::tcp::socket socket(m_io);
      boost::system::error_code ec;
      m_acceptor.accept(socket, ec);
      if (m_stopping) return;
      if (ec) continue;
      m_connections.emplace_back([this, s = std::move(socket)]() mutable { m_serve(std::move(s)); });
    }
  }

  Serve m_serve;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::thread m_accept_thread;
  std::vector<std::thread> m_connections;  // touched by the accept thread only, then joined
  std::atomic<bool> m_stopping = false;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler, Connections connections = Connections::OneRequest)
      : m_handler(std::move(handler)), m_connections_mode(connections) {}

  uint16_t port() const { return m_listener.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  // Waits until `count` requests have been recorded or `timeout` passed.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
  }

 private:
  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (true) {
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      RecordedRequest recorded{.method = std::string(request.method_string()),
                               .target = std::string(request.target()),
                               .headers = {},
                               .body = request.body()};
      for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(recorded);
      }
      m_cv.notify_all();
      const ScriptedResponse scripted = m_handler(recorded);
      if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
      const bool keep = m_connections_mode == Connections::KeepAlive && request.keep_alive();
      http::response<http::string_body> response{
          static_cast<http::status>(scripted.status),
          m_connections_mode == Connections::KeepAlive ? request.version() : 11};
      response.set(http::field::content_type, scripted.content_type);
      response.body() = scripted.body;
      response.prepare_payload();
      response.keep_alive(keep);
      http::write(socket, response, ec);
      if (ec || !keep) break;
    }
    if (m_connections_mode == Connections::OneRequest)
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  Handler m_handler;
  Connections m_connections_mode;

  mutable std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_cv;
  std::vector<RecordedRequest> m_requests;

  LoopbackListener m_listener{[this](boost::asio::ip::tcp::socket socket) { serve(std::move(socket)); }};
};

}  // namespace testkit
