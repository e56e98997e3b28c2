// The Agent Client Protocol client layer: JSON-RPC 2.0 with one JSON object per line over the
// standard streams of an agent child process.
//
// A Connection owns the agent process (under a keeper, see support::SpawnOptions::end_descendants:
// killed with the connection, and every process it started, tools in sessions of their own
// included, ends with it or as soon as the agent itself has exited), a thread that
// watches for that exit, and two reader threads: one for the agent's output, which routes answers
// to waiting requests and hands notifications and requests to the handlers one at a time in
// arrival order, and one collecting the agent's error output for failure texts. The three are
// joined by close() or the destructor, once the agent is killed, so none outlives the connection;
// a Responder holds no connection, so none ends on a thread of its own. Requests and
// notifications may be sent from any thread holding the shared pointer; `request` blocks its caller
// until the answer comes or the connection ends, without any time limit.
//
// Output that is not valid UTF-8 is decoded lossily; a line that is not a JSON object is logged
// and skipped. Requests other than session/request_permission are answered with -32601
// "Method not found"; notifications other than session/update and $/cancel_request are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/json/json.h"
#include "support/process/process.h"
#include "support/result.h"

namespace engine::acp {

using support::Json;

// A JSON-RPC error, rendered for the user as its message (its code when the message is empty),
// then ": " and its data when it has data: a text as it stands, anything else as compact JSON;
// terminal escape sequences are removed and line breaks kept (see support::plain_terminal_text).
struct RpcError {
  int64_t code = 0;
  std::string message;
  std::optional<Json> data;

  std::string text() const;
  static RpcError internal(std::string detail);  // -32603 "Internal error" with a text as data
  // -32800 "Request cancelled" with {"requestId": id}: the answer to a request its sender withdrew.
  static RpcError request_cancelled(const Json& request_id);
};

class Responder;

struct Handlers {
  // session/update params; called on the reader thread, in the agent's order.
  std::function<void(Json params)> on_session_update;
  // session/request_permission params; called on the reader thread, which must not wait for the
  // answer: the responder may be used later from any thread.
  std::function<void(Json params, Responder responder)> on_request_permission;
  // $/cancel_request: the agent withdraws its request with this id (as it sent it); called on the
  // reader thread. The request must still be answered, with RpcError::request_cancelled.
  std::function<void(const Json& request_id)> on_cancel_request;
  // Called once, on the reader thread, after every request still waiting has failed: none when
  // the agent exited with success, else the error the connection ended with.
  std::function<void(std::optional<RpcError>)> on_closed;
  // Called on the reader thread when it has handed out what it read and is about to wait for
  // more output, and before it answers a waiting request or ends: what the other handlers kept
  // back is due then, so that nothing kept arrives after the answer it preceded.
  std::function<void()> on_idle;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Launches the agent with stdin, stdout and stderr piped. Fails with the text of the launch
  // error. The agent dies with the calling thread (see support::Child).
  [[nodiscard]] static support::Result<std::shared_ptr<Connection>> start(
      support::SpawnOptions options, Handlers handlers);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends a request and waits for its answer's result.
  [[nodiscard]] std::expected<Json, RpcError> request(const std::string& method, Json params);
  // Fails only when the line could not be written.
  [[nodiscard]] support::Status notify(const std::string& method, Json params);

  // Kills the agent's process group and fails the requests still waiting. Idempotent.
  void kill();
  // kill(), then waits for the connection's threads to end: the handlers are not called any more.
  // Idempotent; must not be called from a handler.
  void close();
  // True once the agent's output has ended or the connection was killed: from then on every
  // request fails. Set before any waiting request learns of it.
  bool closed() const;

 private:
  friend class Responder;
  struct Shared;
  explicit Connection(std::shared_ptr<Shared> shared);
  static void read_loop_impl(std::shared_ptr<Shared> shared, support::PipeReader out);

  std::shared_ptr<Shared> m_shared;
  std::jthread m_err_reader;
  std::jthread m_exit_waiter;
  std::jthread m_reader;
};

// Answers one request of the agent; usable from any thread, once. Does nothing once the
// connection has ended.
class Responder {
 public:
  void respond(Json result) &&;
  void fail(const RpcError& error) &&;
  const Json& id() const { return m_id; }

 private:
  friend class Connection;
  Responder(std::weak_ptr<Connection::Shared> shared, Json id);
  std::weak_ptr<Connection::Shared> m_shared;
  Json m_id;
};

}  // namespace engine::acp
