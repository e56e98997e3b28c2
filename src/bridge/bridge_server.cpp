#include "bridge/bridge_server.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "commands/dispatcher.h"
#include "shell/assets.h"
#include "bridge/bridge_frame.h"
#include "bridge/content_policy.h"
#include "shell/desktop.h"
#include "shell/opener.h"
#include "bridge/serial_executor.h"
#include "bridge/session_auth.h"
#include "shell/shell_operations.h"
#include "updater/updater.h"
#include "bridge/ws_writer.h"
#include "bridge/ws_writer_stream.h"
#include "support/emit_burst.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/unicode.h"

namespace bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using support::Json;

class WsSession;
class HttpSession;

// Connections that have not reached the bridge yet (pages, the boot exchange, or nothing at all)
// are kept to this many, the oldest dropped first, so idle ones cannot use up the descriptors.
constexpr std::size_t kMaxPendingConnections = 64;

struct BridgeServer::Core {
  Core(support::Runtime& runtime, commands::Dispatcher& dispatcher, const shell::AssetSet& assets,
       const shell::Opener& opener)
      : runtime(runtime),
        dispatcher(dispatcher),
        assets(assets),
        opener(opener),
        acceptor(runtime.io()) {}

  support::Runtime& runtime;
  commands::Dispatcher& dispatcher;
  const shell::AssetSet& assets;
  const shell::Opener& opener;
  SessionAuth auth;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::string host;    // "127.0.0.1:PORT"
  std::string origin;  // "http://127.0.0.1:PORT"
  std::function<std::vector<std::string>()> account_hosts;
  std::function<void(RestartFailed)> restart;
  updater::Updater* updater = nullptr;
  std::atomic<shell::Desktop*> desktop{nullptr};

  std::mutex mutex;  // guards the fields below
  std::vector<std::weak_ptr<WsSession>> sessions;
  std::deque<std::weak_ptr<HttpSession>> pending;  // oldest first
  std::unique_ptr<SerialExecutor> executor;
  bool stopped = false;

  void post_serial(std::function<void()> job) {
    std::lock_guard lock(mutex);
    if (executor) executor->post(std::move(job));
  }
};

using Core = BridgeServer::Core;

namespace {

constexpr auto kHttpTimeout = std::chrono::seconds(30);

// A text frame must be UTF-8, and a browser drops the whole connection on one that is not; a
// result carrying stray bytes (a file's content, a tool's output) gets replacement characters.
std::string utf8_text(std::string text) {
  if (support::is_valid_utf8(text)) return text;
  return support::decode_lossy(text);
}

std::string answer_frame(const Json& id, const support::Result<Json>& result) {
  // Written piece by piece: an answer can be a large tree (the sidebar, a chat page), and a frame
  // object holding it would copy it whole first.
  std::string frame = "{\"id\":";
  support::append_compact(frame, id);
  if (result) {
    frame += ",\"ok\":";
    support::append_compact(frame, *result);
  } else {
    frame += ",\"err\":";
    support::append_string(frame, result.error());
  }
  frame += '}';
  return utf8_text(std::move(frame));
}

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
      core.account_hosts ? core.account_hosts() : std::vector<std::string>();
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
  response.prepare_payload();
  return response;
}

}  // namespace

// One WebSocket connection of the page.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Core> core, tcp::socket socket)
      : m_core(std::move(core)), m_ws(std::move(socket)) {
    m_writer = WsWriter::attach(m_ws.get_executor(),
                                beast::get_lowest_layer(m_ws).socket().native_handle());
    if (m_writer->closed()) logx::log("bridge", m_writer->error());
    m_ws.next_layer().use(m_writer);
  }

  void start(http::request<http::empty_body> request) {
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.read_message_max(kMaxFrameBytes);
    m_ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      {
        std::lock_guard lock(self->m_core->mutex);
        if (self->m_core->stopped) return;
        self->m_core->sessions.push_back(self);
      }
      self->read();
    });
  }

  // Sends the event to each of this connection's listeners of `name`.
  void deliver(std::string_view name, const std::string& name_json, const std::string& payload) {
    std::lock_guard lock(m_mutex);
    bool corked = false;
    for (const auto& [listener, event] : m_listeners) {
      if (event != name) continue;
      // A burst's events leave in one socket write when it ends.
      if (!corked && support::EmitBurst::defer([writer = m_writer] { writer->uncork(); })) {
        m_writer->cork();
        corked = true;
      }
      send_locked(fmt::format(R"({{"event":{},"listener":{},"payload":{}}})", name_json, listener,
                              payload));
    }
  }

  void send(std::string frame) {
    std::lock_guard lock(m_mutex);
    send_locked(std::move(frame));
  }

  void close() {
    m_writer->close();
    net::post(m_ws.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->m_ws).socket().close(ignored);
    });
  }

 private:
  void read() {
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->closed();
      if (self->m_ws.got_text()) {
        self->handle(beast::buffers_to_string(self->m_buffer.data()));
      } else {
        logx::log("bridge", "binary frame refused; closing the connection");
        self->m_buffer.consume(self->m_buffer.size());
        return self->closed();
      }
      self->m_buffer.consume(self->m_buffer.size());
      self->read();
    });
  }

  void closed() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_listeners.clear();
    m_writer->close();
  }

  // Frames leave in the order they were sent: the sending happens under the lock that also
  // orders listening and delivery.
  void send_locked(std::string frame) {
    if (m_closed) return;
    (void)m_writer->send_text(std::move(frame));
  }

  commands::Reply reply_to(Json id) {
    return [self = shared_from_this(), id = std::move(id)](support::Result<Json> result) {
      self->send(answer_frame(id, result));
    };
  }

  void handle(std::string text) {
    BridgeFrame frame = read_frame(std::move(text));
    if (!frame.message) {
      if (frame.id) return send(answer_frame(*frame.id, support::fail(frame.message.error())));
      logx::log("bridge", "a message that is not JSON was ignored");
      return;
    }
    Json message = std::move(*frame.message);
    if (!message.is_object() || !message.contains("id")) {
      logx::log("bridge", "a message without an id was ignored");
      return;
    }
    const Json id = message["id"];
    if (auto it = message.find("cmd"); it != message.end()) {
      if (!it->is_string())
        return send(answer_frame(id, support::fail("the command name must be a string")));
      auto args_it = message.find("args");
      Json args = args_it == message.end() ? Json::object() : std::move(*args_it);
      return command(id, it->get<std::string>(), std::move(args));
    }
    if (auto it = message.find("listen"); it != message.end()) {
      if (!it->is_string())
        return send(answer_frame(id, support::fail("the event name must be a string")));
      // Registered and answered under one lock: an event emitted after the
      // listener is live is sent after this answer.
      std::lock_guard lock(m_mutex);
      const int64_t listener = m_next_listener++;
      m_listeners.emplace(listener, it->get<std::string>());
      send_locked(answer_frame(id, Json(listener)));
      return;
    }
    if (message.contains("unlisten")) {
      const Json& listener = message["listener"];
      if (!listener.is_number_integer())
        return send(answer_frame(id, support::fail("the listener id must be an integer")));
      std::lock_guard lock(m_mutex);
      m_listeners.erase(listener.get<int64_t>());
      send_locked(answer_frame(id, Json(nullptr)));
      return;
    }
    send(answer_frame(id, support::fail("unknown message")));
  }

  void command(const Json& id, std::string name, Json args) {
    if (name.starts_with("shell:")) return shell_operation(id, name, args);
    shell::Desktop* desktop = m_core->desktop.load();
    commands::Call call{
        .name = std::move(name),
        .payload = std::move(args),
        .reply = reply_to(id),
        .open_devtools = desktop ? std::function<void()>([desktop] { desktop->open_devtools(); })
                                 : std::function<void()>(),
    };
    const commands::CommandSpec* spec = commands::find_command(call.name);
    if (spec == nullptr) return call.reply(support::fail(commands::command_not_found(call.name)));
    if (spec->run == commands::Run::Async) {
      if (!m_core->dispatcher.dispatch(call))
        call.reply(support::fail(commands::command_not_found(call.name)));
      return;
    }
    m_core->post_serial([core = m_core, call = std::move(call)]() mutable {
      if (!core->dispatcher.dispatch(call))
        call.reply(support::fail(commands::command_not_found(call.name)));
    });
  }

  void shell_operation(const Json& id, const std::string& name, const Json& args) {
    shell::Desktop* desktop = m_core->desktop.load();
    auto ok = [&] { send(answer_frame(id, Json(nullptr))); };
    if (name == "shell:show_window") {
      if (desktop) desktop->show_window();
      return ok();
    }
    if (name == "shell:start_drag") {
      if (desktop) desktop->start_drag();
      return ok();
    }
    if (name == "shell:toggle_maximize") {
      if (desktop) desktop->toggle_maximize();
      return ok();
    }
    if (name == "shell:pick_folder") {
      if (!desktop) return send(answer_frame(id, support::fail(std::string(shell::kHeadlessPickerError))));
      const Json* title = args.is_object() && args.contains("title") ? &args["title"] : nullptr;
      if (title != nullptr && !title->is_null() && !title->is_string())
        return send(answer_frame(
            id, support::fail(
                    "invalid args `title` for command `shell:pick_folder`: expected a string")));
      desktop->pick_folder(title != nullptr && title->is_string() ? title->get<std::string>()
                                                                  : std::string("Choose a folder"),
                           reply_to(id));
      return;
    }
    if (name == "shell:clipboard_image") {
      if (!desktop)
        return send(answer_frame(id, support::fail(std::string(shell::kHeadlessClipboardError))));
      desktop->clipboard_image(reply_to(id));
      return;
    }
    if (name == "shell:open_link") {
      const Json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
      if (url == nullptr || !url->is_string())
        return send(answer_frame(
            id,
            support::fail("invalid args `url` for command `shell:open_link`: expected a string")));
      auto status = m_core->opener.open_link(url->get<std::string>());
      return send(answer_frame(id, status ? support::Result<Json>(Json(nullptr))
                                          : support::Result<Json>(support::fail(status.error()))));
    }
    if (name == "shell:check_update") {
      if (m_core->updater == nullptr) return send(answer_frame(id, Json(nullptr)));
      m_core->runtime.spawn_blocking([updater = m_core->updater, reply = reply_to(id)] {
        auto offer = updater->check();
        if (!offer) return reply(support::fail(offer.error()));
        reply(*offer ? Json{{"version", (*offer)->version}} : Json(nullptr));
      });
      return;
    }
    if (name == "shell:install_update") {
      const Json* version =
          args.is_object() && args.contains("version") ? &args["version"] : nullptr;
      if (version == nullptr || !version->is_string())
        return send(answer_frame(
            id,
            support::fail(
                "invalid args `version` for command `shell:install_update`: expected a string")));
      if (m_core->updater == nullptr)
        return send(answer_frame(id, support::fail(std::string(shell::kNoUpdaterError))));
      m_core->runtime.spawn_blocking(
          [updater = m_core->updater, reply = reply_to(id), version = version->get<std::string>()] {
            auto status = updater->install(version);
            reply(status ? support::Result<Json>(Json(nullptr))
                         : support::Result<Json>(support::fail(status.error())));
          });
      return;
    }
    if (name == "shell:restart") {
      if (!m_core->restart) return ok();  // nothing to restart here
      // An install under way would be dropped half done and never answered.
      if (m_core->updater != nullptr) {
        if (auto held = m_core->updater->hold_for_restart(); !held)
          return send(answer_frame(id, support::fail(held.error())));
      }
      m_core->restart([updater = m_core->updater, reply = reply_to(id)](std::string reason) {
        if (updater != nullptr) updater->release_restart();
        reply(support::fail(std::move(reason)));
      });
      return;
    }
    send(answer_frame(id, support::fail(fmt::format("shell operation {} is not allowed", name))));
  }

  std::shared_ptr<Core> m_core;
  websocket::stream<WsWriterStream> m_ws;
  std::shared_ptr<WsWriter> m_writer;
  beast::flat_buffer m_buffer;

  std::mutex m_mutex;  // guards the fields below
  std::map<int64_t, std::string> m_listeners;
  int64_t m_next_listener = 1;
  bool m_closed = false;
};

// One HTTP connection: pages and the boot exchange, or the upgrade to the bridge.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Core> core, tcp::socket socket)
      : m_core(std::move(core)), m_stream(std::move(socket)) {}

  void start() {
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // Closes the connection (on its strand), whatever it is waiting for.
  void drop() {
    net::post(m_stream.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->m_stream.socket().close(ignored);
    });
  }

 private:
  void read() {
    m_parser.emplace();
    m_parser->header_limit(64 * 1024);
    m_parser->body_limit(64 * 1024);
    m_stream.expires_after(kHttpTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                       if (error) return self->shutdown();
                       self->handle(self->m_parser->release());
                     });
  }

  void handle(http::request<http::empty_body> request) {
    const Core& core = *m_core;
    const unsigned version = request.version();
    if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1)
      return write(
          text_response(core, http::status::bad_request, version, "repeated Host or Origin header"),
          false);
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
      m_stream.expires_never();
      auto session = std::make_shared<WsSession>(m_core, m_stream.release_socket());
      session->start(std::move(request));
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head)
      return write(text_response(core, http::status::method_not_allowed, version, "GET only"),
                   false);
    if (path_of(target) == "/") {
      if (auto code = query_param(target, "boot")) {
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
    response.content_length(asset->body.size());
    if (!head) response.body() = std::move(asset->body);
    write(std::move(response), request.keep_alive(), head);
  }

  void write(http::response<http::string_body> response, bool keep_alive, bool head = false) {
    response.keep_alive(keep_alive);
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*shared);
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

  void shutdown() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  std::shared_ptr<Core> m_core;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::empty_body>> m_parser;
};

namespace {

// Counts the new connection among those not on the bridge yet and drops the oldest beyond the cap.
void admit(Core& core, const std::shared_ptr<HttpSession>& session) {
  std::shared_ptr<HttpSession> oldest;
  {
    std::lock_guard lock(core.mutex);
    std::erase_if(core.pending, [](const auto& weak) { return weak.expired(); });
    core.pending.push_back(session);
    if (core.pending.size() > kMaxPendingConnections) {
      oldest = core.pending.front().lock();
      core.pending.pop_front();
    }
  }
  if (oldest) oldest->drop();
}

// Out of descriptors, accepting again at once would fail again at once, at full CPU.
bool out_of_descriptors(const beast::error_code& error) {
  return error == boost::system::errc::too_many_files_open ||
         error == boost::system::errc::too_many_files_open_in_system ||
         error == boost::system::errc::no_buffer_space ||
         error == boost::system::errc::not_enough_memory;
}

void accept(std::shared_ptr<Core> core) {
  auto& acceptor = core->acceptor;
  acceptor.async_accept(net::make_strand(core->runtime.io()), [core](beast::error_code error,
                                                                     tcp::socket socket) mutable {
    if (error == net::error::operation_aborted) return;
    if (!error) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      // Answers go out whole at once: with Nagle's algorithm the last piece of a frame
      // larger than a segment waits for the page's delayed ACK (40 ms on Linux) before it
      // leaves.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<HttpSession>(core, std::move(socket));
      admit(*core, session);
      session->start();
    }
    {
      std::lock_guard lock(core->mutex);
      if (core->stopped) return;
    }
    if (out_of_descriptors(error)) {
      auto pause =
          std::make_shared<net::steady_timer>(core->runtime.io(), std::chrono::milliseconds(100));
      pause->async_wait([core, pause](beast::error_code) mutable { accept(std::move(core)); });
      return;
    }
    accept(std::move(core));
  });
}

}  // namespace

support::Result<uint16_t> port_from_environment() {
  const char* value = std::getenv("GROVEKEEP_PORT");
  if (value == nullptr || *value == '\0') return kDefaultPort;
  const std::string_view text(value);
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535)
    return support::fail(fmt::format("GROVEKEEP_PORT must be a port number, not \"{}\"", text));
  return static_cast<uint16_t>(port);
}

support::Result<std::unique_ptr<BridgeServer>> BridgeServer::open(BridgeOptions options,
                                                                  support::Runtime& runtime,
                                                                  commands::Dispatcher& dispatcher,
                                                                  const shell::AssetSet& assets,
                                                                  const shell::Opener& opener) {
  auto core = std::make_shared<Core>(runtime, dispatcher, assets, opener);
  core->restart = std::move(options.restart);
  core->updater = options.updater;
  core->account_hosts = std::move(options.account_hosts);
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  beast::error_code error;
  auto& acceptor = core->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return support::fail(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, error.message()));
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  core->port = acceptor.local_endpoint().port();
  core->host = fmt::format("127.0.0.1:{}", core->port);
  core->origin = fmt::format("http://{}", core->host);
  core->executor = std::make_unique<SerialExecutor>();
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(core)));
}

BridgeServer::~BridgeServer() {
  std::vector<std::weak_ptr<WsSession>> sessions;
  std::unique_ptr<SerialExecutor> executor;
  {
    std::lock_guard lock(m_core->mutex);
    m_core->stopped = true;
    sessions.swap(m_core->sessions);
    executor = std::move(m_core->executor);
  }
  net::post(m_core->acceptor.get_executor(), [core = m_core] {
    beast::error_code ignored;
    core->acceptor.close(ignored);
  });
  for (auto& weak : sessions)
    if (auto session = weak.lock()) session->close();
  executor.reset();  // joins the command thread; queued commands are dropped
}

void BridgeServer::start() { accept(m_core); }

uint16_t BridgeServer::port() const { return m_core->port; }
std::string BridgeServer::origin() const { return m_core->origin; }
std::string BridgeServer::boot_url() const {
  return fmt::format("{}/?boot={}", m_core->origin, m_core->auth.boot_code());
}

void BridgeServer::set_desktop(shell::Desktop* desktop) { m_core->desktop.store(desktop); }

void BridgeServer::emit(std::string_view name, const support::Json& payload) {
  std::vector<std::shared_ptr<WsSession>> live;
  {
    std::lock_guard lock(m_core->mutex);
    auto& sessions = m_core->sessions;
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  if (live.empty()) return;
  const std::string name_json = utf8_text(support::to_compact(Json(std::string(name))));
  const std::string payload_json = utf8_text(support::to_compact(payload));
  for (const auto& session : live) session->deliver(name, name_json, payload_json);
}

}  // namespace bridge
