// The state the bridge server and its sessions share: the services a message reaches, the session
// secret, the listening socket and the connections alive. Private to the bridge. The fields above
// `mutex` are set by BridgeServer::open() before anything is accepted and only read after;
// the desktop in `shell` is swapped atomically.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_server.h"
#include "bridge/serial_executor.h"
#include "bridge/session_auth.h"
#include "bridge/shell_bodies.h"
#include "support/json/json.h"
#include "support/runtime.h"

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
       std::shared_ptr<ShellPeers> shell)
      : runtime(runtime),
        dispatcher(dispatcher),
        assets(assets),
        shell(std::move(shell)),
        acceptor(runtime.io()) {}

  support::Runtime& runtime;
  commands::Dispatcher& dispatcher;
  const shell::AssetSet& assets;
  const std::shared_ptr<ShellPeers> shell;  // the window is swapped in it atomically
  SessionAuth auth;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::string host;    // "127.0.0.1:PORT"
  std::string origin;  // "http://127.0.0.1:PORT"
  AppHost* app = nullptr;  // its account hosts: the avatars the page may show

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

}  // namespace bridge
