#include "fake_github.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace github::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FakeGithub::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread accept_thread;

  mutable std::mutex mutex;  // guards the fields below
  std::map<std::string, FakeAnswer> routes;
  std::function<FakeAnswer(const SeenRequest&)> graphql;
  std::vector<SeenRequest> seen;
  std::vector<std::thread> connections;
  bool stopping = false;

  FakeAnswer answer_for(const SeenRequest& request) {
    std::unique_lock lock(mutex);
    seen.push_back(request);
    if (request.method == "POST" && request.path.ends_with("/graphql") && graphql) {
      auto handler = graphql;
      lock.unlock();
      return handler(request);
    }
    auto it = routes.find(request.method + " " + request.path);
    if (it == routes.end()) return FakeAnswer{.status = 404, .body = R"({"message":"Not Found"})"};
    return it->second;
  }

  void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (true) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      SeenRequest seen_request{.method = std::string(req.method_string()),
                               .path = std::string(req.target()),
                               .authorization = std::string(req[http::field::authorization]),
                               .body = req.body()};
      FakeAnswer answer = answer_for(seen_request);
      if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
      http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                            req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = answer.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  void accept_loop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping || ec) return;
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

FakeGithub::FakeGithub() : m_impl(std::make_unique<Impl>()) {
  m_impl->accept_thread = std::thread([this] { m_impl->accept_loop(); });
}

FakeGithub::~FakeGithub() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  boost::system::error_code ec;
  // Wake the blocked accept with one last connection.
  tcp::socket poke(m_impl->io);
  poke.connect(m_impl->acceptor.local_endpoint(), ec);
  m_impl->accept_thread.join();
  poke.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_impl->mutex);
    threads.swap(m_impl->connections);
  }
  for (std::thread& t : threads) t.join();
}

std::string FakeGithub::base() const {
  return "http://127.0.0.1:" + std::to_string(m_impl->acceptor.local_endpoint().port());
}

void FakeGithub::route(const std::string& method, const std::string& path, FakeAnswer answer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->routes[method + " " + path] = std::move(answer);
}

void FakeGithub::json_route(const std::string& method, const std::string& path,
                            const support::Json& body, int status) {
  route(method, path, FakeAnswer{.status = status, .body = body.dump()});
}

void FakeGithub::on_graphql(std::function<FakeAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->graphql = std::move(handler);
}

std::vector<SeenRequest> FakeGithub::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

std::vector<SeenRequest> FakeGithub::requests_to(const std::string& path) const {
  std::vector<SeenRequest> out;
  for (SeenRequest& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace github::testing
