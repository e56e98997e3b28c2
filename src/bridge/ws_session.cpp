/*
 * Serves one page connection as a chain of asynchronous reads: start() accepts the handshake,
 * read() passes each text message to handle(), which answers it or turns it into a command, and
 * then read() arms itself again. Outgoing frames meet in send_locked(), which uses m_writer and
 * not the WebSocket stream. Callbacks and replies hold shared_from_this(), so the session lives
 * while one is outstanding. Code that already holds m_mutex must call send_locked(), since send()
 * would lock it a second time.
 */
#include "bridge/ws_session.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "bridge/answer_frame.h"
#include "bridge/bridge_frame.h"
#include "shell/desktop.h"
#include "support/emit_burst.h"
#include "support/log.h"

namespace bridge {

WsSession::WsSession(std::shared_ptr<Core> core, tcp::socket socket)
    : m_core(std::move(core)), m_ws(std::move(socket)) {
  m_writer =
      WsWriter::attach(m_ws.get_executor(), beast::get_lowest_layer(m_ws).socket().native_handle());
  // A failed attach is only logged here: the handshake's answer then fails with broken_pipe, and
  // start() drops the session.
  if (m_writer->closed()) logx::log("bridge", m_writer->error());
  // Has to come before start(), because the stream refuses its own writes until it has a writer.
  m_ws.next_layer().use(m_writer);
}

void WsSession::start(http::request<http::empty_body> request) {
  m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  m_ws.read_message_max(kMaxFrameBytes);
  m_ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
    if (error) return;
    {
      // Joined only after the handshake, so whoever walks the list meets sessions that can take
      // frames. The stop flag is tested under the same lock as the push, so no session slips in
      // after the core has stopped.
      std::lock_guard lock(self->m_core->mutex);
      if (self->m_core->stopped) return;
      self->m_core->sessions.push_back(self);
    }
    self->read();
  });
}

void WsSession::deliver(std::string_view name, const std::string& name_json,
                        const std::string& payload) {
  std::lock_guard lock(m_mutex);
  bool corked = false;
  for (const auto& [listener, event] : m_listeners) {
    if (event != name) continue;
    // A burst's events leave in one socket write when it ends.
    if (!corked && support::EmitBurst::defer([writer = m_writer] { writer->uncork(); })) {
      // One cork for one deferred uncork: the writer counts them, and a surplus cork would hold
      // its frames back for good.
      m_writer->cork();
      corked = true;
    }
    // name_json and payload are pasted in unchanged, so both must already be encoded JSON. Two
    // listeners of one event get two frames that differ only in `listener`.
    send_locked(
        fmt::format(R"({{"event":{},"listener":{},"payload":{}}})", name_json, listener, payload));
  }
}

void WsSession::send(std::string frame) {
  std::lock_guard lock(m_mutex);
  send_locked(std::move(frame));
}

void WsSession::close() {
  // The writer goes first, so sends from any thread fail from here on. The socket itself is closed
  // on its executor, which ends the pending read with an error and so leads to closed().
  m_writer->close();
  net::post(m_ws.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    beast::get_lowest_layer(self->m_ws).socket().close(ignored);
  });
}

void WsSession::read() {
  m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code error, size_t) {
    if (error) return self->closed();
    if (self->m_ws.got_text()) {
      self->handle(beast::buffers_to_string(self->m_buffer.data()));
    } else {
      logx::log("bridge", "binary frame refused; closing the connection");
      self->m_buffer.consume(self->m_buffer.size());
      return self->closed();
    }
    // async_read appends to the buffer; without this the next message would start with the old
    // one.
    self->m_buffer.consume(self->m_buffer.size());
    self->read();
  });
}

void WsSession::closed() {
  std::lock_guard lock(m_mutex);
  // Commands still running may hold a reply to this session; with the flag set, send_locked()
  // drops their answers.
  m_closed = true;
  m_listeners.clear();
  m_writer->close();
}

void WsSession::send_locked(std::string frame) {
  if (m_closed) return;
  (void)m_writer->send_text(std::move(frame));
}

commands::Reply WsSession::reply_to(Json id) {
  return [self = shared_from_this(), id = std::move(id)](support::Result<Json> result) {
    self->send(answer_frame(id, result));
  };
}

void WsSession::handle(std::string text) {
  BridgeFrame frame = read_frame(std::move(text));
  if (!frame.message) {
    // An unreadable message can still yield its id, and then the page's call gets the error
    // instead of waiting.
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
    // Indexing adds a null when the key is absent, so a missing listener fails the integer test
    // too. An unknown integer erases nothing and is still answered with null.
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

void WsSession::command(const Json& id, std::string name, Json args) {
  shell::Desktop* desktop = m_core->shell->desktop.load();
  commands::Call call{
      .name = std::move(name),
      .payload = std::move(args),
      .reply = reply_to(id),
      .open_devtools = desktop ? std::function<void()>([desktop] { desktop->open_devtools(); })
                               : std::function<void()>(),
  };
  // Looked up before dispatching because the row's run kind decides where the command runs: Sync
  // and Read go through the core's serial queue, Async and Direct are dispatched right here on the
  // connection's strand.
  const commands::CommandSpec* spec = commands::find_command(call.name);
  if (spec == nullptr) return call.reply(support::fail(commands::not_in_table(call.name)));
  switch (spec->run) {
    // A read too waits its turn, so that it sees what every command before it changed.
    case commands::Run::Sync:
    case commands::Run::Read:
      // The session need not be captured: call.reply already keeps it alive.
      m_core->post_serial([core = m_core, call = std::move(call)]() mutable {
        if (!core->dispatcher.dispatch(call))
          call.reply(support::fail(commands::not_in_table(call.name)));
      });
      return;
    case commands::Run::Async:
    case commands::Run::Direct:
      if (!m_core->dispatcher.dispatch(call))
        call.reply(support::fail(commands::not_in_table(call.name)));
      return;
  }
}

}  // namespace bridge
