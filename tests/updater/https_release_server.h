// A release host for tests: HTTPS on 127.0.0.1 with a certificate from a
// throw-away authority, answering scripted paths. It can redirect, send a
// body without announcing its length, cut a body short (announcing more than
// it sends) or send part of one and then hold the connection until the test
// lets go or the server stops. Every socket has
// send and receive time limits, so no connection thread outlives a test.
// Its connections come from testkit's loopback listener.
// Header-only.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process/process.h"
#include "testkit/loopback_http_server.h"

namespace updater_test {

// A certificate authority and a server certificate for IP 127.0.0.1, made
// with the openssl tool in `dir`.
struct TestCertificates {
  std::filesystem::path ca;    // the authority's certificate (the bundle a client trusts)
  std::filesystem::path cert;  // the server's certificate
  std::filesystem::path key;   // the server's private key
  std::string error;           // why they could not be made; empty on success

  static TestCertificates make(const std::filesystem::path& dir, const std::string& name) {
    TestCertificates out{.ca = dir / (name + "-ca.pem"),
                         .cert = dir / (name + "-server.pem"),
                         .key = dir / (name + "-server.key"),
                         .error = {}};
    const std::string ca_key = (dir / (name + "-ca.key")).string();
    const std::string csr = (dir / (name + "-server.csr")).string();
    const std::string ext = (dir / (name + "-ext.cnf")).string();
    {
      FILE* f = std::fopen(ext.c_str(), "w");
      std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
      std::fclose(f);
    }
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", ca_key, "-out", out.ca.string(), "-days", "2", "-subj",
         "/CN=Grovekeep Test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         out.key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", csr, "-CA", out.ca.string(), "-CAkey", ca_key, "-CAcreateserial",
         "-out", out.cert.string(), "-days", "2", "-extfile", ext},
    };
    for (const auto& args : steps) {
      auto result =
          support::run(support::SpawnOptions{.program = "openssl", .args = args, .cwd = dir},
                       std::chrono::seconds(60));
      if (!result.ok()) {
        out.error = result.describe();
        break;
      }
    }
    return out;
  }
};

struct Route {
  int status = 200;
  std::string body;
  // Sent as the Location header (with a 3xx status).
  std::optional<std::string> location{};
  // No Content-Length: the body ends where the connection does.
  bool without_length = false;
  // Announces this many bytes while sending only the body, then closes.
  std::optional<size_t> announced_length{};
  // Sends this many bytes of the body, then holds the connection.
  std::optional<size_t> hold_after{};
};

class HttpsReleaseServer {
 public:
  explicit HttpsReleaseServer(const TestCertificates& certs) : m_tls(server_context(certs)) {}

  // Held connections let go first, so that the listener can join their threads.
  ~HttpsReleaseServer() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(m_listener.port()); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

  void route(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
  }

  std::vector<std::string> requested() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
  }

  // Blocks until a held answer has sent its part (or `limit` passed).
  bool wait_until_holding(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_holding > 0; });
  }

  // Lets every held connection close.
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }

 private:
  using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  static boost::asio::ssl::context server_context(const TestCertificates& certs) {
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
    tls.use_certificate_chain_file(certs.cert.string());
    tls.use_private_key_file(certs.key.string(), boost::asio::ssl::context::pem);
    return tls;
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    TlsStream stream(std::move(socket), m_tls);
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    const std::string path(request.target());
    Route route{.status = 404, .body = "not found"};
    {
      std::lock_guard lock(m_mutex);
      m_requested.push_back(path);
      if (auto it = m_routes.find(path); it != m_routes.end()) route = it->second;
    }
    const size_t length = route.announced_length.value_or(route.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(route.status) +
                       " Scripted\r\nContent-Type: application/octet-stream\r\n";
    if (!route.without_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (route.location) head += "Location: " + *route.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    boost::asio::write(stream, boost::asio::buffer(head), ec);
    const size_t sent = std::min(route.hold_after.value_or(route.body.size()), route.body.size());
    if (!ec) boost::asio::write(stream, boost::asio::buffer(route.body.data(), sent), ec);
    if (route.hold_after) {
      std::unique_lock lock(m_mutex);
      ++m_holding;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_stopping || m_released; });
    }
    // A clean TLS close: the client sees the end of the stream, not a broken connection.
    SSL_shutdown(stream.native_handle());
    stream.lowest_layer().close(ec);
  }

  boost::asio::ssl::context m_tls;

  mutable std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_cv;
  std::map<std::string, Route> m_routes;
  std::vector<std::string> m_requested;
  int m_holding = 0;
  bool m_released = false;
  bool m_stopping = false;

  testkit::LoopbackListener m_listener{
      [this](boost::asio::ip::tcp::socket socket) { serve(std::move(socket)); }};
};

}  // namespace updater_test
