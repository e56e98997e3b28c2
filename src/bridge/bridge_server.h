// The bridge between the page and the core: an HTTP + WebSocket server on
// 127.0.0.1 that serves the embedded page and carries commands, answers and
// events over the WebSocket at /bridge.
//
// Authentication: the launcher opens boot_url(); its one-time code is traded
// for an HttpOnly, SameSite=Strict session cookie and a redirect to "/". The
// WebSocket upgrade needs that cookie, an Origin equal to the app origin and
// a Host equal to 127.0.0.1:PORT (against DNS rebinding); every HTTP request
// needs that Host. Pages are served to anyone with the right Host (they hold
// nothing secret); without the session a page is outside the shell.
//
// A request with more than one Host or Origin header is refused (400): which one a check reads
// must never be in doubt. Connections that have not reached the bridge are capped (the oldest is
// dropped), and accepting pauses while the process is out of descriptors, so idle connections
// can neither use up the descriptors the services need nor make the accept loop spin.
//
// Messages are JSON text frames of up to 16 MiB (read as bridge_frame.h says; one that cannot be
// read is answered with the reason when its id can be read, else logged):
//   page -> core  {"id":N,"cmd":"name","args":{...}}
//                 {"id":N,"listen":"event:name"}
//                 {"id":N,"unlisten":"event:name","listener":L}
//   core -> page  {"id":N,"ok":value} | {"id":N,"err":"text"}
//                 {"event":"name","listener":L,"payload":{...}}
// The answer to `listen` is queued only once the listener is live, so every
// event emitted after it is delivered. A command is any row of the command
// table: the core's commands and, under the reserved names "shell:...", the
// shell's own operations (shell_bodies.h); no other name reaches anything.
// Synchronous commands and reads are handed to the dispatcher one at a time
// from the serial executor in arrival order; the others (tasks, and the
// shell's direct operations) go to it from the connection at once.
//
// Threads: the server runs on the runtime's I/O threads (a strand per
// connection). emit() and set_desktop() may be called from any thread.
// Command payloads are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/result.h"

namespace commands {
class Dispatcher;
}
namespace shell {
class AssetSet;
class Desktop;
class Opener;
}  // namespace shell
namespace support {
class Runtime;
}
namespace updater {
class Updater;
}

namespace bridge {

inline constexpr uint16_t kDefaultPort = 47613;
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

// The port to serve on: GROVEKEEP_PORT when set (0 lets the system choose,
// for tests running several instances), else kDefaultPort.
support::Result<uint16_t> port_from_environment();

// Told why a restart could not start the new process.
using RestartFailed = std::function<void(std::string reason)>;

// The application as the bridge reaches it: the restart the page asks for and the hosts whose
// avatars the page may show. The application implements it; a test fakes it. Both functions are
// called on an I/O thread.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // shell:restart. A restart that works replaces the process, and the page's connection with it,
  // so it is never answered; one that fails calls `failed`, whose reason the page gets as the
  // error answer.
  virtual void restart(RestartFailed failed) = 0;
  // The hosts of the signed-in GitHub accounts, asked for each answer: their avatars are the only
  // remote images the page may show (content_policy.h).
  virtual std::vector<std::string> account_hosts() const = 0;
};

struct BridgeOptions {
  uint16_t port = kDefaultPort;
  // None: shell:restart restarts nothing, and only github.com's avatars are shown. Must outlive
  // the server's runtime work.
  AppHost* app = nullptr;
  // shell:check_update and shell:install_update, run on blocking threads;
  // without one a check finds nothing. Must outlive the server's runtime work.
  updater::Updater* updater = nullptr;
};

class BridgeServer {
 public:
  // Binds 127.0.0.1:port and listens; fails with a sentence when the port
  // cannot be had. Once listening, installs the bodies of the shell's
  // operations in the dispatcher. Connections wait in the backlog until
  // start(), so nothing reaches the dispatcher before the services exist.
  // The references must outlive the server.
  static support::Result<std::unique_ptr<BridgeServer>> open(BridgeOptions options,
                                                             support::Runtime& runtime,
                                                             commands::Dispatcher& dispatcher,
                                                             const shell::AssetSet& assets,
                                                             const shell::Opener& opener);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  // Stops accepting, closes every connection and drops queued commands.
  ~BridgeServer();

  // Starts accepting connections.
  void start();

  uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The launcher's first URL, with the one-time boot code. Never log it.
  std::string boot_url() const;

  // The window, once it exists (null in headless mode).
  void set_desktop(shell::Desktop* desktop);

  // Delivers an event to every connection listening to `name`.
  void emit(std::string_view name, const support::Json& payload);

  struct Core;

 private:
  explicit BridgeServer(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
  std::shared_ptr<Core> m_core;
};

}  // namespace bridge
