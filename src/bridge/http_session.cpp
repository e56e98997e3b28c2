/*
 * Runs one connection as a loop: read() parses a request, handle() picks the answer, and write()
 * sends it, then goes back to read() or shuts the sending side down. An accepted upgrade leaves
 * the loop by moving the socket into a WsSession. Each pending operation's handler holds a shared
 * reference to the session, so the session ends when no handler is left.
 */
#include "bridge/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/content_policy.h"
#include "bridge/ws_session.h"
#include "shell/assets.h"

namespace bridge {
namespace {

constexpr auto kHttpTimeout = std::chrono::seconds(30);

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

// The value of `name` in the query of `target`, when present.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return std::nullopt;
}

template <class Body>
void add_security_headers(const Core& core, http::response<Body>& response) {
  // Made anew for each answer, so a page loaded after a sign-in may show that host's avatars.
  const std::vector<std::string> hosts =
      core.app != nullptr ? core.app->account_hosts() : std::vector<std::string>();
  response.set("Content-Security-Policy", content_security_policy(core.port, hosts));
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
}

http::response<http::string_body> text_response(const Core& core, http::status status,
                                                unsigned version, std::string text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  add_security_headers(core, response);
  response.body() = std::move(text);
  // Derives Content-Length from the body, so it must follow the body's assignment.
  response.prepare_payload();
  return response;
}

}  // namespace

HttpSession::HttpSession(std::shared_ptr<Core> core, tcp::socket socket)
    : m_core(std::move(core)), m_stream(std::move(socket)) {}

void HttpSession::start() {
  // The accept handler does not run on this connection's strand; the dispatch moves the first read
  // there.
  net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::drop() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    // Closing makes a waiting read or write complete with an error, and its handler then lets go
    // of the session.
    self->m_stream.socket().close(ignored);
  });
}

void HttpSession::read() {
  // A parser serves one message only, so each request gets a new one. The buffer is kept, as it
  // may already hold the start of the next request.
  m_parser.emplace();
  m_parser->header_limit(64 * 1024);
  m_parser->body_limit(64 * 1024);
  // The deadline is not renewed before the answer is written, so reading a request and answering
  // it share these 30 seconds.
  m_stream.expires_after(kHttpTimeout);
  http::async_read(m_stream, m_buffer, *m_parser,
                   [self = shared_from_this()](beast::error_code error, size_t) {
                     // Also taken when the peer closes, the deadline passes or a limit is
                     // exceeded; no answer is sent then.
                     if (error) return self->shutdown();
                     self->handle(self->m_parser->release());
                   });
}

void HttpSession::handle(http::request<http::empty_body> request) {
  const Core& core = *m_core;
  const unsigned version = request.version();
  // The lookups below see only the first field of a name, so repeats must be refused before them.
  if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1)
    return write(
        text_response(core, http::status::bad_request, version, "repeated Host or Origin header"),
        false);
  // A missing header reads as empty and fails this comparison too.
  if (request[http::field::host] != core.host)
    return write(text_response(core, http::status::forbidden, version, "wrong host"), false);
  const std::string_view target = request.target();
  if (websocket::is_upgrade(request)) {
    if (path_of(target) != "/bridge")
      return write(text_response(core, http::status::not_found, version, "no such endpoint"),
                   false);
    if (request[http::field::origin] != core.origin)
      return write(text_response(core, http::status::forbidden, version, "wrong origin"), false);
    if (!core.auth.has_session(request[http::field::cookie]))
      return write(text_response(core, http::status::forbidden, version, "no session"), false);
    // The request deadline must not apply to a bridge connection, which may stay idle for long.
    m_stream.expires_never();
    // No further read is started here, so this session expires once the handler returns and no
    // longer counts as pending.
    auto session = std::make_shared<WsSession>(m_core, m_stream.release_socket());
    session->start(std::move(request));
    return;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    return write(text_response(core, http::status::method_not_allowed, version, "GET only"), false);
  if (path_of(target) == "/") {
    if (auto code = query_param(target, "boot")) {
      // A good code is answered with the cookie and a redirect to "/", which comes back without
      // `boot` and falls through to the asset below.
      if (!m_core->auth.redeem_boot_code(*code))
        return write(text_response(core, http::status::forbidden, version,
                                   "This start link is no longer valid."),
                     false);
      http::response<http::string_body> response{http::status::found, version};
      response.set(http::field::location, "/");
      response.set(http::field::set_cookie, core.auth.session_cookie_header());
      response.set(http::field::cache_control, "no-store");
      add_security_headers(core, response);
      response.prepare_payload();
      return write(std::move(response), request.keep_alive());
    }
  }
  auto asset = core.assets.find(target);
  if (!asset)
    return write(text_response(core, http::status::not_found, version, "not found"), false);
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, asset->content_type);
  response.set(http::field::cache_control, "no-cache");
  add_security_headers(core, response);
  const bool head = request.method() == http::verb::head;
  // Set by hand, before the body is moved out, so that HEAD reports the same length as GET while
  // its body stays empty.
  response.content_length(asset->body.size());
  if (!head) response.body() = std::move(asset->body);
  write(std::move(response), request.keep_alive(), head);
}

void HttpSession::write(http::response<http::string_body> response, bool keep_alive, bool head) {
  response.keep_alive(keep_alive);
  // The serializer refers to the message, and both must outlive the asynchronous write; the
  // completion handler owns them until then.
  auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
  auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*shared);
  // Makes the serializer stop after the header, which is all that HEAD sends.
  if (head) serializer->split(true);
  auto done = [self = shared_from_this(), shared, serializer, keep_alive](beast::error_code error,
                                                                          size_t) {
    if (error || !keep_alive) return self->shutdown();
    self->read();
  };
  if (head)
    http::async_write_header(m_stream, *serializer, std::move(done));
  else
    http::async_write(m_stream, *serializer, std::move(done));
}

void HttpSession::shutdown() {
  // Fails harmlessly when drop() has already closed the socket. The descriptor itself is released
  // with the session.
  beast::error_code ignored;
  m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace bridge
