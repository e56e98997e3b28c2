#include "engine/acp_connection.h"

#include <fmt/format.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "engine/stream_pace.h"
#include "support/channel.h"
#include "support/json/line_parser.h"
#include "support/log.h"
#include "support/terminal_text.h"
#include "support/unicode.h"

namespace engine::acp {
namespace {

using Answer = std::expected<Json, RpcError>;

// Keeps failure texts readable when an agent floods its error output.
constexpr size_t kStderrKeep = 16 * 1024;
// How long the end of the error output is awaited once the agent has exited; a tool process
// that inherited the stream may keep it open much longer.
constexpr auto kStderrGrace = std::chrono::milliseconds(500);

std::string describe_status(const support::ExitStatus& status) {
  if (const auto* e = std::get_if<support::Exited>(&status)) {
    return fmt::format("exit status: {}", e->code);
  }
  int sig = std::get<support::Signaled>(status).signal;
  const char* abbrev = sigabbrev_np(sig);
  if (abbrev == nullptr) return fmt::format("signal: {}", sig);
  return fmt::format("signal: {} (SIG{})", sig, abbrev);
}

std::string shorten(std::string_view line) {
  constexpr size_t kMax = 200;
  if (line.size() <= kMax) return std::string(line);
  return support::truncate_chars(line, kMax) + "…";
}

}  // namespace

std::string RpcError::text() const {
  std::string out = message.empty() ? std::to_string(code) : message;
  // A text is the agent's own words (often its error output, written for a terminal): it reads as
  // text, not as a JSON string with its escapes.
  if (data)
    out += ": " + (data->is_string() ? data->get<std::string>() : support::to_compact(*data));
  return support::plain_terminal_text(out);
}

RpcError RpcError::internal(std::string detail) {
  return RpcError{.code = -32603, .message = "Internal error", .data = Json(std::move(detail))};
}

RpcError RpcError::request_cancelled(const Json& request_id) {
  Json data = Json::object();
  data["requestId"] = request_id;
  return RpcError{.code = -32800, .message = "Request cancelled", .data = std::move(data)};
}

struct Connection::Shared {
  std::unique_ptr<support::Child> child;
  Handlers handlers;

  std::mutex write_mutex;  // guards `in`: one line at a time
  support::PipeWriter in;

  std::mutex mutex;  // guards the fields below
  std::map<int64_t, support::Oneshot<Answer>::Sender> pending;
  std::optional<RpcError> closed;  // set once the output ended; later requests fail with it
  int64_t next_id = 0;

  // The collected error output, filled by its own thread.
  std::mutex err_mutex;
  std::condition_variable err_done_cv;
  std::string err_text;
  bool err_done = false;

  support::Status write_line(const Json& message) {
    std::string line = support::to_compact(message);
    line += '\n';
    std::lock_guard lock(write_mutex);
    return in.write_all(line);
  }

  void send_response(const Json& id, Json result) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["result"] = std::move(result);
    (void)write_line(message);
  }

  void send_error(const Json& id, const RpcError& error) {
    Json err = Json::object();
    err["code"] = error.code;
    err["message"] = error.message;
    if (error.data) err["data"] = *error.data;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["error"] = std::move(err);
    (void)write_line(message);
  }
};

Responder::Responder(std::weak_ptr<Connection::Shared> shared, Json id)
    : m_shared(std::move(shared)), m_id(std::move(id)) {}

// What is written after the connection's end reaches no agent: it was killed then.
void Responder::respond(Json result) && {
  if (auto shared = m_shared.lock()) shared->send_response(m_id, std::move(result));
}

void Responder::fail(const RpcError& error) && {
  if (auto shared = m_shared.lock()) shared->send_error(m_id, error);
}

support::Result<std::shared_ptr<Connection>> Connection::start(support::SpawnOptions options,
                                                               Handlers handlers) {
  options.stdin_mode = support::Stdio::Pipe;
  options.stdout_mode = support::Stdio::Pipe;
  options.stderr_mode = support::Stdio::Pipe;
  options.own_process_group = true;
  options.die_with_parent = true;
  // The agent runs its shell tools in sessions of their own, out of reach of a group kill.
  options.end_descendants = true;
  std::string program = options.program;
  auto child = support::Child::spawn(options);
  if (!child) return support::fail(fmt::format("failed to start {}: {}", program, child.error()));

  auto shared = std::make_shared<Shared>();
  shared->handlers = std::move(handlers);
  shared->in = (*child)->take_in();
  support::PipeReader out = (*child)->take_out();
  support::PipeReader err = (*child)->take_err();
  shared->child = std::move(*child);

  std::shared_ptr<Connection> connection(new Connection(shared));

  connection->m_err_reader = std::jthread([shared, err = std::move(err)]() mutable {
    std::string collected;
    char buf[4096];
    while (true) {
      auto n = err.read(buf, sizeof buf);
      if (!n || *n == 0) break;
      collected.append(buf, *n);
      if (collected.size() > 2 * kStderrKeep) collected.erase(0, collected.size() - kStderrKeep);
      std::lock_guard lock(shared->err_mutex);
      shared->err_text = collected;
    }
    std::lock_guard lock(shared->err_mutex);
    shared->err_done = true;
    shared->err_done_cv.notify_all();
  });

  // The agent's exit is watched on its own: tool processes left in its group end with it, so
  // none outlives the agent, and none holding the agent's output open can keep the connection
  // from seeing the end and reporting it.
  connection->m_exit_waiter =
      std::jthread([shared] { (void)shared->child->wait_and_end_group(); });

  connection->m_reader = std::jthread([shared, out = std::move(out)]() mutable {
    Connection::read_loop_impl(shared, std::move(out));
  });
  return connection;
}

Connection::Connection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

Connection::~Connection() { close(); }

void Connection::close() {
  kill();
  // The killed agent's streams end: its keeper ends whatever else held them.
  for (std::jthread* thread : {&m_reader, &m_err_reader, &m_exit_waiter}) {
    if (thread->joinable()) thread->join();
  }
}

void Connection::kill() {
  m_shared->child->kill();
  // Waiting requests fail now rather than when the output ends, which a tool process that
  // escaped the group and holds the agent's output open could delay forever.
  std::map<int64_t, support::Oneshot<Answer>::Sender> pending;
  RpcError stopped = RpcError::internal("the agent was stopped");
  {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->closed) m_shared->closed = stopped;
    pending.swap(m_shared->pending);
  }
  for (auto& [id, waiter] : pending) std::move(waiter).send(std::unexpected(stopped));
}

bool Connection::closed() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->closed.has_value();
}

std::expected<Json, RpcError> Connection::request(const std::string& method, Json params) {
  auto [tx, rx] = support::Oneshot<Answer>::channel();
  int64_t id = 0;
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->closed) return std::unexpected(*m_shared->closed);
    id = m_shared->next_id++;
    m_shared->pending.emplace(id, std::move(tx));
  }
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  // A failed write means the agent is going away; the reader then fails the request with the
  // reason the connection ended, which is the better text.
  (void)m_shared->write_line(message);
  auto got = rx.recv();
  if (auto* answer = std::get_if<Answer>(&got)) return std::move(*answer);
  return std::unexpected(RpcError::internal("the answer was lost"));
}

support::Status Connection::notify(const std::string& method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  return m_shared->write_line(message);
}

void Connection::read_loop_impl(std::shared_ptr<Shared> shared, support::PipeReader out) {
  // Lines are cut from one buffer in place; only a line that is not valid UTF-8 is copied (to
  // its lossy decoding). The buffer grows only for a line longer than it.
  constexpr size_t kReadSize = 64 * 1024;
  std::string buffer(kReadSize, '\0');
  size_t filled = 0;   // bytes read into the buffer
  size_t begin = 0;    // first byte of the next line
  size_t scanned = 0;  // bytes before this hold no '\n' of the next line
  bool at_end = false;
  support::LineParser parser;
  std::string decoded;
  StreamPace pace{.can_spin = std::thread::hardware_concurrency() > 1};
  while (true) {
    std::string_view data(buffer.data(), filled);
    std::string_view raw;
    if (size_t newline = data.find('\n', scanned); newline != std::string_view::npos) {
      raw = data.substr(begin, newline - begin);
      begin = scanned = newline + 1;
    } else if (!at_end) {
      if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
        filled -= begin;
        begin = 0;
      }
      if (buffer.size() - filled < kReadSize / 4) buffer.resize(buffer.size() * 2);
      scanned = filled;
      if (shared->handlers.on_idle) shared->handlers.on_idle();
      if (auto until = pace.awake_until()) (void)out.spin_until_ready(*until);
      auto n = out.read(buffer.data() + filled, buffer.size() - filled);
      if (!n) break;
      if (*n > 0) pace.arrived(StreamPace::Clock::now());
      filled += *n;
      at_end = *n == 0;
      continue;
    } else if (begin < filled) {
      raw = data.substr(begin);  // a last line without its '\n'
      begin = scanned = filled;
    } else {
      break;
    }
    std::string_view text = raw;
    if (!support::is_valid_utf8(raw)) {
      decoded = support::decode_lossy(raw);
      text = decoded;
    }
    if (text.empty() || (text.front() != '{' && support::trim(text).empty())) continue;
    Json message = parser.parse(text);
    if (message.is_discarded() || !message.is_object()) {
      logx::log("acp",
                fmt::format("skipped a line from the agent that is not JSON: {}", shorten(text)));
      continue;
    }
    auto method = message.find("method");
    auto id = message.find("id");
    bool has_id = id != message.end() && !id->is_null();
    if (method != message.end() && method->is_string()) {
      const std::string& name = method->get_ref<const std::string&>();
      Json params = message.contains("params") ? std::move(message["params"]) : Json(nullptr);
      if (!has_id) {
        if (name == "session/update" && shared->handlers.on_session_update) {
          shared->handlers.on_session_update(std::move(params));
        } else if (name == "$/cancel_request" && shared->handlers.on_cancel_request &&
                   params.is_object() && params.contains("requestId")) {
          shared->handlers.on_cancel_request(params["requestId"]);
        }
        continue;
      }
      Responder responder(shared, *id);
      if (name == "session/request_permission" && shared->handlers.on_request_permission) {
        shared->handlers.on_request_permission(std::move(params), std::move(responder));
      } else {
        std::move(responder).fail(RpcError{.code = -32601, .message = "Method not found"});
      }
      continue;
    }
    if (!has_id || !id->is_number_integer()) {
      logx::log("acp", fmt::format("skipped a message from the agent that is neither request, "
                                   "notification nor answer: {}",
                                   shorten(text)));
      continue;
    }
    Answer answer = Json(nullptr);
    if (auto err = message.find("error"); err != message.end() && err->is_object()) {
      RpcError e;
      if (auto c = err->find("code"); c != err->end() && c->is_number_integer()) {
        e.code = c->get<int64_t>();
      }
      if (auto m = err->find("message"); m != err->end() && m->is_string()) {
        e.message = m->get<std::string>();
      }
      // A null "data" is no data: the text then ends with the message.
      if (auto d = err->find("data"); d != err->end() && !d->is_null()) e.data = *d;
      answer = std::unexpected(std::move(e));
    } else if (auto result = message.find("result"); result != message.end()) {
      answer = std::move(*result);
    }
    std::optional<support::Oneshot<Answer>::Sender> waiter;
    {
      std::lock_guard lock(shared->mutex);
      auto it = shared->pending.find(id->get<int64_t>());
      if (it != shared->pending.end()) {
        waiter.emplace(std::move(it->second));
        shared->pending.erase(it);
      }
    }
    if (waiter) {
      if (shared->handlers.on_idle) shared->handlers.on_idle();
      std::move(*waiter).send(std::move(answer));
    }
  }
  if (shared->handlers.on_idle) shared->handlers.on_idle();

  // The agent's output ended: it exited, or is about to.
  auto status = shared->child->wait();
  std::optional<RpcError> failure;
  if (!status) {
    failure = RpcError::internal(fmt::format("Failed to wait for process: {}", status.error()));
  } else if (!std::holds_alternative<support::Exited>(*status) ||
             std::get<support::Exited>(*status).code != 0) {
    std::string err;
    {
      std::unique_lock lock(shared->err_mutex);
      shared->err_done_cv.wait_for(lock, kStderrGrace, [&] { return shared->err_done; });
      err = shared->err_text;
    }
    if (err.size() > kStderrKeep) err.erase(0, err.size() - kStderrKeep);
    std::string decoded = support::decode_lossy(err);
    std::string_view tail = support::trim_end(decoded);
    std::string what = describe_status(*status);
    failure =
        RpcError::internal(tail.empty() ? fmt::format("Process exited with {}", what)
                                        : fmt::format("Process exited with {}: {}", what, tail));
  }

  std::map<int64_t, support::Oneshot<Answer>::Sender> pending;
  RpcError lost = failure ? *failure : RpcError::internal("the agent closed the connection");
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->closed) shared->closed = lost;
    pending.swap(shared->pending);
  }
  for (auto& [id, waiter] : pending) std::move(waiter).send(std::unexpected(lost));
  if (shared->handlers.on_closed) shared->handlers.on_closed(failure);
}

}  // namespace engine::acp
