// The accept loop and the server's own calls; a connection's work is its session's
// (http_session.h, ws_session.h).
#include "bridge/bridge_server.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <cstdlib>

#include "bridge/answer_frame.h"
#include "bridge/http_session.h"
#include "bridge/server_core.h"
#include "bridge/ws_session.h"
#include "support/runtime.h"
#include "support/unicode.h"

namespace bridge {

namespace {

// Counts the new connection among those not on the bridge yet and drops the oldest beyond the cap.
void admit(Core& core, const std::shared_ptr<HttpSession>& session) {
  // Holds the evicted session past the locked block, so that drop(), and perhaps the last release
  // of the session, happen without the mutex.
  std::shared_ptr<HttpSession> oldest;
  {
    std::lock_guard lock(core.mutex);
    // Sessions are held weakly here, so one that has ended or has handed its socket to a WsSession
    // expires by itself. Clearing those first makes the size below a count of live connections.
    std::erase_if(core.pending, [](const auto& weak) { return weak.expired(); });
    core.pending.push_back(session);
    // The newcomer is already in the queue: with 64 live ones it is the 65th, the front goes and
    // 64 remain. Being at the back, it is never the one dropped.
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

// Each completion arms the next accept, so one call keeps a single chain going. The handler holds
// the Core, which therefore lives as long as the chain does.
void accept(std::shared_ptr<Core> core) {
  auto& acceptor = core->acceptor;
  // Every accepted socket gets a strand of its own, which keeps one connection's handlers from
  // overlapping while different connections run in parallel.
  acceptor.async_accept(net::make_strand(core->runtime.io()), [core](beast::error_code error,
                                                                     tcp::socket socket) mutable {
    // Closing the acceptor in the destructor aborts the waiting accept; returning here ends the
    // chain and releases its Core.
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
      // A stop that comes while this handler runs finds no waiting accept to abort, so the flag
      // has to end the chain.
      std::lock_guard lock(core->mutex);
      if (core->stopped) return;
    }
    // Other errors, such as a peer that gave up while in the backlog, concern one connection only
    // and fall through to the next accept.
    if (out_of_descriptors(error)) {
      auto pause =
          std::make_shared<net::steady_timer>(core->runtime.io(), std::chrono::milliseconds(100));
      // The handler owns the timer, since destroying a timer cancels its wait. Accepting is thus
      // retried at most about ten times a second while descriptors are short.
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
  // from_chars takes neither a sign nor leading spaces. "80x" stops before the end of the text,
  // "70000" parses but is past 65535, and a number too big for unsigned sets the error; all three
  // are refused, while "0" passes.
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
  auto shell = std::make_shared<ShellPeers>(opener);
  shell->app = options.app;
  shell->updater = options.updater;
  auto core = std::make_shared<Core>(runtime, dispatcher, assets, std::move(shell));
  core->app = options.app;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  beast::error_code error;
  auto& acceptor = core->acceptor;
  // Each step runs only if the one before it succeeded, so `error` keeps the first failure for the
  // message.
  acceptor.open(endpoint.protocol(), error);
  // Has to come before bind(): it lets a restarted server take the port while old connections on
  // it are still in TIME_WAIT.
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return support::fail(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, error.message()));
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Read back from the socket because options.port may be 0, in which case the system has chosen
  // the port. HttpSession::handle() compares the Host and Origin headers with these strings
  // exactly.
  core->port = acceptor.local_endpoint().port();
  core->host = fmt::format("127.0.0.1:{}", core->port);
  core->origin = fmt::format("http://{}", core->host);
  // Made only once listening has succeeded, so the failure return above leaves no command thread
  // behind.
  core->executor = std::make_unique<SerialExecutor>();
  install_shell_bodies(dispatcher, core->shell);
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(core)));
}

BridgeServer::~BridgeServer() {
  std::vector<std::weak_ptr<WsSession>> sessions;
  std::unique_ptr<SerialExecutor> executor;
  {
    // Sessions and executor are taken out under the lock and dealt with after it. From here on
    // post_serial() finds no executor and discards its job; joining with the mutex held would
    // deadlock with a running job that needs it.
    std::lock_guard lock(m_core->mutex);
    m_core->stopped = true;
    sessions.swap(m_core->sessions);
    executor = std::move(m_core->executor);
  }
  // The closing is left to an I/O thread, and its handler shares the Core, which may therefore
  // outlive this object.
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

void BridgeServer::set_desktop(shell::Desktop* desktop) { m_core->shell->desktop.store(desktop); }

void BridgeServer::emit(std::string_view name, const support::Json& payload) {
  std::vector<std::shared_ptr<WsSession>> live;
  {
    // Strong references are gathered under the lock and used after it, so no session is called
    // with the mutex held and none can vanish before its delivery.
    std::lock_guard lock(m_core->mutex);
    auto& sessions = m_core->sessions;
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  if (live.empty()) return;
  // Serialized once, after the check for live sessions, and shared by all of them. WebSocket text
  // frames must hold valid UTF-8.
  const std::string name_json = support::valid_utf8(support::to_compact(Json(std::string(name))));
  const std::string payload_json = support::valid_utf8(support::to_compact(payload));
  for (const auto& session : live) session->deliver(name, name_json, payload_json);
}

}  // namespace bridge
