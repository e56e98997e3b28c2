#include "engine/acp_connection.h"

#include <fmt/format.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "engine/stream_pace.h"
#include "support/channel.h"
#include "support/json_nesting.h"
#include "support/log.h"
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

// Bytes that end a plain run inside a JSON string: the quote, the backslash, control characters
// and the start of every multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stop;
}();

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when there is none.
size_t utf8_sequence(const char* p, const char* end) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  size_t left = static_cast<size_t>(end - p);
  unsigned char c = at(0);
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && at(i) >= lo && at(i) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Every update of a streamed answer is one line, so this is the hot path of a turn. The reader
// below builds the value in one pass and gives up on anything it is not sure to read exactly as
// nlohmann does (any error, numbers out of range, deep nesting); nlohmann then reads the line and
// its answer counts, errors included.

Json LineParser::parse(std::string_view line) {
  m_pos = line.data();
  m_end = line.data() + line.size();
  m_members.clear();
  m_items.clear();
  Json out;
  skip_space();
  if (value(out, 0)) {
    skip_space();
    if (m_pos == m_end) return out;
  }
  // A line nested past the limit is refused here, before any recursive copy of it is made.
  if (!support::nesting_within(line)) return Json(Json::value_t::discarded);
  return Json::parse(line, nullptr, /*allow_exceptions=*/false);
}

void LineParser::skip_space() {
  while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) {
    ++m_pos;
  }
}

bool LineParser::value(Json& out, int depth) {
  if (m_pos == m_end) return false;
  switch (*m_pos) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"': {
      std::string text;
      if (!string(text)) return false;
      out = Json(std::move(text));
      return true;
    }
    case 't':
      return literal("true", Json(true), out);
    case 'f':
      return literal("false", Json(false), out);
    case 'n':
      return literal("null", Json(nullptr), out);
    default:
      return number(out);
  }
}

bool LineParser::literal(std::string_view word, Json&& value, Json& out) {
  if (static_cast<size_t>(m_end - m_pos) < word.size() ||
      std::string_view(m_pos, word.size()) != word) {
    return false;
  }
  m_pos += word.size();
  out = std::move(value);
  return true;
}

bool LineParser::object(Json& out, int depth) {
  if (depth >= support::kMaxJsonDepth) return false;
  ++m_pos;
  skip_space();
  const size_t base = m_members.size();
  if (m_pos != m_end && *m_pos == '}') {
    ++m_pos;
    out = Json::object();
    return true;
  }
  while (true) {
    if (m_pos == m_end || *m_pos != '"') return false;
    std::string key;
    if (!string(key)) return false;
    skip_space();
    if (m_pos == m_end || *m_pos != ':') return false;
    ++m_pos;
    skip_space();
    Json member;
    if (!value(member, depth + 1)) return false;
    // A repeated key keeps its first place and takes the last value, as nlohmann has it.
    auto same = std::find_if(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end(),
                             [&](const auto& m) { return m.first == key; });
    if (same != m_members.end()) {
      same->second = std::move(member);
    } else {
      m_members.emplace_back(std::move(key), std::move(member));
    }
    skip_space();
    if (m_pos == m_end) return false;
    if (*m_pos == '}') break;
    if (*m_pos != ',') return false;
    ++m_pos;
    skip_space();
  }
  ++m_pos;
  Json::object_t members;
  members.reserve(m_members.size() - base);
  for (size_t i = base; i < m_members.size(); ++i) {
    members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
  }
  m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end());
  out = Json(std::move(members));
  return true;
}

bool LineParser::array(Json& out, int depth) {
  if (depth >= support::kMaxJsonDepth) return false;
  ++m_pos;
  skip_space();
  const size_t base = m_items.size();
  if (m_pos != m_end && *m_pos == ']') {
    ++m_pos;
    out = Json::array();
    return true;
  }
  while (true) {
    Json item;
    if (!value(item, depth + 1)) return false;
    m_items.push_back(std::move(item));
    skip_space();
    if (m_pos == m_end) return false;
    if (*m_pos == ']') break;
    if (*m_pos != ',') return false;
    ++m_pos;
    skip_space();
  }
  ++m_pos;
  Json::array_t items(std::make_move_iterator(m_items.begin() + static_cast<std::ptrdiff_t>(base)),
                      std::make_move_iterator(m_items.end()));
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(base), m_items.end());
  out = Json(std::move(items));
  return true;
}

bool LineParser::string(std::string& out) {
  ++m_pos;  // the opening quote
  while (true) {
    const char* run = m_pos;
    while (m_pos != m_end && !kStringStop[static_cast<unsigned char>(*m_pos)]) ++m_pos;
    out.append(run, m_pos);
    if (m_pos == m_end) return false;
    unsigned char c = static_cast<unsigned char>(*m_pos);
    if (c == '"') {
      ++m_pos;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      size_t n = utf8_sequence(m_pos, m_end);
      if (n == 0) return false;
      out.append(m_pos, n);
      m_pos += n;
    } else {
      return false;  // a raw control character
    }
  }
}

bool LineParser::escape(std::string& out) {
  ++m_pos;  // the backslash
  if (m_pos == m_end) return false;
  char c = *m_pos++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  auto hex4 = [&](uint32_t& cp) {
    if (m_end - m_pos < 4) return false;
    auto [end, ec] = std::from_chars(m_pos, m_pos + 4, cp, 16);
    if (ec != std::errc() || end != m_pos + 4) return false;
    m_pos += 4;
    return true;
  };
  uint32_t cp = 0;
  // from_chars would take a sign; a \u escape has exactly four hex digits.
  if (m_pos != m_end && (*m_pos == '-' || *m_pos == '+')) return false;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') return false;
    m_pos += 2;
    uint32_t low = 0;
    if (m_pos != m_end && (*m_pos == '-' || *m_pos == '+')) return false;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool LineParser::number(Json& out) {
  auto digit = [&] { return m_pos != m_end && *m_pos >= '0' && *m_pos <= '9'; };
  const char* start = m_pos;
  bool negative = m_pos != m_end && *m_pos == '-';
  if (negative) ++m_pos;
  if (!digit()) return false;
  if (*m_pos == '0') {
    ++m_pos;
  } else {
    while (digit()) ++m_pos;
  }
  bool is_float = false;
  if (m_pos != m_end && *m_pos == '.') {
    is_float = true;
    ++m_pos;
    if (!digit()) return false;
    while (digit()) ++m_pos;
  }
  if (m_pos != m_end && (*m_pos == 'e' || *m_pos == 'E')) {
    is_float = true;
    ++m_pos;
    if (m_pos != m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
    if (!digit()) return false;
    while (digit()) ++m_pos;
  }
  if (is_float) {
    double v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos || !std::isfinite(v)) return false;
    out = Json(v);
  } else if (negative) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos) return false;
    out = Json(v);
  } else {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos) return false;
    out = Json(v);
  }
  return true;
}

std::string RpcError::text() const {
  std::string out = message.empty() ? std::to_string(code) : message;
  if (data) out += ": " + support::to_compact(*data);
  return out;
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
};

Responder::Responder(std::weak_ptr<Connection> connection, Json id)
    : m_connection(std::move(connection)), m_id(std::move(id)) {}

void Responder::respond(Json result) && {
  if (auto c = m_connection.lock()) c->send_response(m_id, std::move(result));
}

void Responder::fail(const RpcError& error) && {
  if (auto c = m_connection.lock()) c->send_error(m_id, error);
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

  std::thread([shared, err = std::move(err)]() mutable {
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
  }).detach();

  // The agent's exit is watched on its own: tool processes left in its group end with it, so
  // none outlives the agent, and none holding the agent's output open can keep the connection
  // from seeing the end and reporting it.
  std::thread([shared] { (void)shared->child->wait_and_end_group(); }).detach();

  std::thread([shared, out = std::move(out),
               self = std::weak_ptr<Connection>(connection)]() mutable {
    Connection::read_loop_impl(shared, std::move(out), self);
  }).detach();
  return connection;
}

Connection::Connection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

Connection::~Connection() { kill(); }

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

void Connection::send_response(const Json& id, Json result) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  (void)m_shared->write_line(message);
}

void Connection::send_error(const Json& id, const RpcError& error) {
  Json err = Json::object();
  err["code"] = error.code;
  err["message"] = error.message;
  if (error.data) err["data"] = *error.data;
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["error"] = std::move(err);
  (void)m_shared->write_line(message);
}

void Connection::read_loop_impl(std::shared_ptr<Shared> shared, support::PipeReader out,
                                std::weak_ptr<Connection> self) {
  // Lines are cut from one buffer in place; only a line that is not valid UTF-8 is copied (to
  // its lossy decoding). The buffer grows only for a line longer than it.
  constexpr size_t kReadSize = 64 * 1024;
  std::string buffer(kReadSize, '\0');
  size_t filled = 0;   // bytes read into the buffer
  size_t begin = 0;    // first byte of the next line
  size_t scanned = 0;  // bytes before this hold no '\n' of the next line
  bool at_end = false;
  LineParser parser;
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
      Responder responder(self, *id);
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
