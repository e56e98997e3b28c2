#include "engine/acp_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "engine/acp_connection.h"
#include "engine/debug_text.h"
#include "engine/engine_control.h"
#include "engine/title.h"
#include "server/tool_probe.h"
#include "support/log.h"
#include "support/ulid.h"
#include "support/unicode.h"

namespace engine::acp {
namespace {

using detail::ConnectionEnded;
using detail::EngineControl;
using detail::LoopInput;
using CommandReceiver = support::Unbounded<LoopInput>::Receiver;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// What the engine task shares with the connection's handlers and the tasks it starts.
struct EngineState {
  std::string workspace_id;
  std::filesystem::path folder;
  EventSender events;
  std::shared_ptr<EngineControl> control;
  std::shared_ptr<TitleCollector> collector = std::make_shared<TitleCollector>();

  std::mutex mutex;  // guards main_session
  std::optional<std::string> main_session;
  // From the initialize answer, before any command is taken; read by the command loop only.
  bool accepts_images = false;

  // The engine's short-lived threads: each prompt and title request, and the wait for each
  // permission's answer. The engine task joins them once it has closed the connection, when a
  // request fails at once and a wait for the chat stops.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasks_mutex;  // guards tasks
  std::vector<Task> tasks;
  template <class Work>  // void(std::stop_token)
  void start_task(Work work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(tasks_mutex);
    // The ended ones are joined as new ones come, so a long session does not pile them up.
    std::erase_if(tasks, [](const Task& t) { return t.done->load(); });
    tasks.push_back(Task{.done = done,
                         .thread = std::jthread([done, work = std::move(work)](
                                                    std::stop_token stop) mutable {
                           work(std::move(stop));
                           done->store(true);
                         })});
  }
  void join_tasks() {
    std::vector<Task> joined;
    {
      std::lock_guard lock(tasks_mutex);
      joined.swap(tasks);
    }
    // Destroyed here: each asked to stop, then joined.
  }

  // The permission requests the agent waits on, by their JSON-RPC id (compact JSON), so that one
  // the agent withdraws is answered once, by whoever comes first: the person or the withdrawal.
  struct OpenRequest {
    std::string request_id;
    std::shared_ptr<std::optional<Responder>> responder;
  };
  std::mutex requests_mutex;  // guards open_requests and every responder in it
  std::map<std::string, OpenRequest> open_requests;
  // The responder of the request, once; none when the other side took it.
  std::optional<Responder> take_responder(const std::string& key,
                                          const std::shared_ptr<std::optional<Responder>>& slot) {
    std::lock_guard lock(requests_mutex);
    if (auto it = open_requests.find(key);
        it != open_requests.end() && it->second.responder == slot)
      open_requests.erase(it);
    std::optional<Responder> out = std::move(*slot);
    slot->reset();
    return out;
  }

  // Events of the engine task and its handlers stop at the abort.
  void emit(EngineEvent event) const {
    if (control->aborted.load()) return;
    events.send({workspace_id, std::move(event)});
  }
  // A prompt task's turn end is owed to the chat manager even after an abort.
  void emit_always(EngineEvent event) const { events.send({workspace_id, std::move(event)}); }

  // Updates go to the chat in bursts, one delivery for many, at the latest when the reader has
  // nothing more to hand out (Handlers::on_idle). Only the reader thread touches them.
  std::vector<std::pair<std::string, EngineEvent>> held;
  void hold(EngineEvent event) {
    constexpr size_t kBurst = 64;
    held.emplace_back(workspace_id, std::move(event));
    if (held.size() >= kBurst) release_held();
  }
  void release_held() {
    if (held.empty()) return;
    if (!control->aborted.load()) events.send_all(std::move(held));
    held.clear();
  }
};

// How a connection failed; the engine acts on the kind, the person reads the text.
struct ConnectionFailure {
  enum class Kind {
    // The agent ended before its session was ready, so it never took a command.
    ExitedAtStart,
    // The agent is there but answered `initialize` or `session/new` with an error.
    ErrorAtStart,
    // The agent speaks another protocol, or answered the handshake with what it cannot mean.
    RefusedAtStart,
    // The connection failed once the session was ready.
    Ended,
  };
  Kind kind = Kind::Ended;
  std::string text;
};
using ConnectionResult = std::expected<void, ConnectionFailure>;

// A request of the handshake fails with the connection's end once the agent is gone.
ConnectionFailure at_start(const std::shared_ptr<Connection>& connection, std::string text,
                           ConnectionFailure::Kind alive = ConnectionFailure::Kind::ErrorAtStart) {
  return ConnectionFailure{
      .kind = connection->closed() ? ConnectionFailure::Kind::ExitedAtStart : alive,
      .text = std::move(text)};
}

// What the person reads when the agent could not start its protocol mode: which program, where,
// at which version, what the app asked of it, and how to update when it is older than the release
// this app is tested with.
std::string start_failure_text(const AgentLaunch& launch, const std::string& error) {
  std::string name =
      support::decode_lossy(std::filesystem::path(launch.program).filename().string());
  std::string mode = name;
  for (const std::string& arg : launch.args_before_folder) {
    if (arg != "--cwd") mode += " " + arg;
  }
  env::ToolStatus found = env::probe_opencode(launch.program);
  std::string who = name;
  if (found.version) who += " " + *found.version;
  if (found.path) who += " at " + *found.path;
  std::string text = fmt::format("{} could not start its agent mode (`{}`): {}", who, mode, error);
  if (found.outdated && found.tested_version) {
    text += fmt::format("\nGrovekeep is tested with opencode {}; update it with `{}`.",
                        *found.tested_version, env::kOpencodeUpdateCommand);
  }
  return text;
}

std::string folder_text(const std::filesystem::path& folder) {
  return support::decode_lossy(folder.string());
}

std::string options_list(const std::vector<SessionConfigOption>& options) {
  std::string out;
  for (const auto& o : options) {
    if (!out.empty()) out += ", ";
    out += o.id + "=" + o.current_value;
  }
  return out;
}

std::string_view perm_kind_text(PermissionOptionKind kind) {
  switch (kind) {
    case PermissionOptionKind::AllowOnce:
      return "allowOnce";
    case PermissionOptionKind::AllowAlways:
      return "allowAlways";
    case PermissionOptionKind::RejectOnce:
      return "rejectOnce";
    case PermissionOptionKind::RejectAlways:
      return "rejectAlways";
  }
  return "rejectOnce";
}

Json content_block(const PromptInput& input) {
  Json block = Json::object();
  std::visit(Overload{
                 [&](const PromptInput::Text& t) {
                   block["type"] = "text";
                   block["text"] = t.text;
                 },
                 [&](const PromptInput::Image& i) {
                   block["type"] = "image";
                   block["data"] = i.data;
                   block["mimeType"] = i.mime_type;
                 },
             },
             input.value);
  return block;
}

std::string invalid_answer(std::string_view method, std::string_view why) {
  return RpcError::internal(fmt::format("invalid answer to {}: {}", method, why)).text();
}

StopKind stop_kind(const std::expected<Json, RpcError>& answer) {
  if (!answer) return StopKind::Error{answer.error().text()};
  auto reason = answer->find("stopReason");
  if (reason == answer->end() || !reason->is_string()) {
    return StopKind::Error{invalid_answer("session/prompt", "missing field `stopReason`")};
  }
  const std::string& r = reason->get_ref<const std::string&>();
  if (r == "refusal") return StopKind::Refusal{};
  if (r == "cancelled") return StopKind::Cancelled{};
  if (r == "end_turn" || r == "max_tokens" || r == "max_turn_requests") {
    return StopKind::Completed{};
  }
  return StopKind::Error{
      invalid_answer("session/prompt", fmt::format("unknown stop reason `{}`", r))};
}

// The readable options of an answer; an option that cannot be read is logged and left out.
std::vector<SessionConfigOption> answer_options(const Json& answer, std::string_view method,
                                                const std::string& ws) {
  const Json* list = nullptr;
  if (auto it = answer.find("configOptions"); it != answer.end()) list = &*it;
  auto parsed = parse_config_options(list);
  if (list != nullptr && list->is_array() && parsed.size() != list->size()) {
    logx::log("acp", fmt::format("skipped {} unreadable config option(s) ws={} method={}",
                                 list->size() - parsed.size(), ws, method));
  }
  return parsed;
}

void on_session_update(const std::shared_ptr<EngineState>& state, Json params) {
  auto parsed = parse_session_notification(params);
  if (!parsed) {
    logx::log("acp",
              fmt::format("skipped session/update ws={}: {}", state->workspace_id, parsed.error()));
    return;
  }
  {
    std::lock_guard lock(state->collector->mutex);
    auto it = state->collector->texts.find(parsed->session_id);
    if (it != state->collector->texts.end()) {
      if (const auto* chunk = std::get_if<AgentMessageChunk>(&parsed->update)) {
        if (const auto* text = std::get_if<TextContent>(&chunk->chunk.content)) {
          it->second += text->text;
        }
      }
      return;
    }
  }
  {
    // Once the workspace's session is known, other sessions (title side sessions whose entry
    // does not exist yet or is gone) never reach the chat.
    std::lock_guard lock(state->mutex);
    if (state->main_session && *state->main_session != parsed->session_id) return;
  }
  if (auto text = describe_update(parsed->update)) {
    logx::log("acp", fmt::format("update ws={} {}", state->workspace_id, *text));
  }
  state->hold(EngineEvent::Update{std::make_unique<SessionUpdate>(std::move(parsed->update))});
}

void on_request_permission(const std::shared_ptr<EngineState>& state, Json params,
                           Responder responder) {
  auto parsed = parse_request_permission(params);
  if (!parsed) {
    logx::log("acp", fmt::format("unreadable permission request ws={}: {}", state->workspace_id,
                                 parsed.error()));
    std::move(responder).fail(
        RpcError{.code = -32602, .message = "Invalid params", .data = Json(parsed.error().text)});
    return;
  }
  {
    // A title side session has nobody to ask: were its request put to the user, it would stand
    // as a second card beside the turn's own and outlive that one's answer.
    std::lock_guard lock(state->mutex);
    if (state->main_session && *state->main_session != parsed->session_id) {
      logx::log("acp",
                fmt::format("permission of side session refused ws={}", state->workspace_id));
      Json outcome = Json::object();
      outcome["outcome"] = "cancelled";
      Json result = Json::object();
      result["outcome"] = std::move(outcome);
      std::move(responder).respond(std::move(result));
      return;
    }
  }
  auto [tx, rx] = PermissionReply::channel();
  PermissionReq req = to_permission_req(*parsed);
  std::string names;
  for (const auto& o : req.options) {
    if (!names.empty()) names += ", ";
    names += o.name;
  }
  logx::log("acp",
            fmt::format("permission ws={} tool={} title={} options=[{}]", state->workspace_id,
                        req.tool_call_id, debug_option(req.title), names));
  std::vector<std::string> offered;
  for (const auto& o : req.options) offered.push_back(o.option_id);
  std::string key = support::to_compact(responder.id());
  auto slot = std::make_shared<std::optional<Responder>>(std::move(responder));
  {
    std::lock_guard lock(state->requests_mutex);
    state->open_requests[key] =
        EngineState::OpenRequest{.request_id = req.request_id, .responder = slot};
  }
  state->release_held();
  state->emit(EngineEvent::Permission{.req = std::move(req), .reply = std::move(tx)});

  // The answer may take as long as the user needs; the reader goes on meanwhile. An engine that
  // ends first stops the wait, and the agent, gone by then, is answered nothing.
  state->start_task([state, rx = std::move(rx), key = std::move(key), slot = std::move(slot),
                     offered = std::move(offered)](std::stop_token stop) mutable {
    auto got = rx.recv(stop);
    if (stop.stop_requested()) return;
    auto responder = state->take_responder(key, slot);
    if (!responder) return;  // withdrawn by the agent, and answered then
    std::optional<std::string> chosen;
    if (auto* answer = std::get_if<std::optional<std::string>>(&got)) chosen = std::move(*answer);
    // An option the agent did not offer is no answer the agent could act on.
    if (chosen && std::find(offered.begin(), offered.end(), *chosen) == offered.end()) {
      chosen.reset();
    }
    Json outcome = Json::object();
    if (chosen) {
      outcome["outcome"] = "selected";
      outcome["optionId"] = *chosen;
    } else {
      outcome["outcome"] = "cancelled";
    }
    Json result = Json::object();
    result["outcome"] = std::move(outcome);
    std::move(*responder).respond(std::move(result));
  });
}

// $/cancel_request: a permission request the agent no longer needs is answered as the protocol
// has a cancelled request answered, and its card goes away.
void on_cancel_request(const std::shared_ptr<EngineState>& state, const Json& request_id) {
  std::string key = support::to_compact(request_id);
  std::string withdrawn;
  std::optional<Responder> responder;
  {
    std::lock_guard lock(state->requests_mutex);
    auto it = state->open_requests.find(key);
    if (it == state->open_requests.end()) return;  // answered already, or never asked
    withdrawn = it->second.request_id;
    responder = std::move(*it->second.responder);
    it->second.responder->reset();
    state->open_requests.erase(it);
  }
  if (!responder) return;
  logx::log("acp", fmt::format("permission withdrawn ws={} request={}", state->workspace_id, key));
  std::move(*responder).fail(RpcError::request_cancelled(request_id));
  state->release_held();
  state->emit(EngineEvent::PermissionWithdrawn{.request_id = std::move(withdrawn)});
}

void start_prompt_task(const std::shared_ptr<EngineState>& state,
                       const std::shared_ptr<Connection>& connection, std::string session,
                       Json blocks) {
  state->start_task([state, connection, session = std::move(session),
                     blocks = std::move(blocks)](std::stop_token) {
    Json params = Json::object();
    params["sessionId"] = session;
    params["prompt"] = blocks;
    StopKind stop = stop_kind(connection->request("session/prompt", std::move(params)));
    logx::log("acp",
              fmt::format("turn ended ws={} stop={}", state->workspace_id, debug_text(stop)));
    state->emit_always(EngineEvent::TurnEnded{std::move(stop)});
  });
}

// The command loop; an error when the connection ended with one.
support::Status run_loop(const std::shared_ptr<EngineState>& state,
                         const std::shared_ptr<Connection>& connection, const std::string& session,
                         CommandReceiver& commands) {
  const std::string& ws = state->workspace_id;
  while (true) {
    auto input = commands.recv();
    if (!input) return {};
    if (auto* ended = std::get_if<ConnectionEnded>(&*input)) {
      // The end of an agent that failed at start and was replaced is no end of this one.
      if (!connection->closed()) continue;
      if (ended->error) return support::fail(*ended->error);
      continue;  // the agent exited cleanly; later requests fail on their own
    }
    auto& command = std::get<EngineCommand>(*input);
    bool stop = false;
    std::visit(
        Overload{
            [&](EngineCommand::Shutdown&) { stop = true; },
            [&](EngineCommand::Prompt& p) {
              // The chat refuses such a message once it knows; this covers one sent before.
              bool images =
                  std::any_of(p.inputs.begin(), p.inputs.end(),
                              [](const PromptInput& in) { return in.is<PromptInput::Image>(); });
              if (images && !state->accepts_images) {
                state->emit_always(
                    EngineEvent::TurnEnded{StopKind::Error{std::string(kImagesNotAccepted)}});
                return;
              }
              Json blocks = Json::array();
              for (const PromptInput& in : p.inputs) blocks.push_back(content_block(in));
              start_prompt_task(state, connection, session, std::move(blocks));
            },
            [&](EngineCommand::SetConfig& c) {
              Json params = Json::object();
              params["sessionId"] = session;
              params["configId"] = c.id;
              params["value"] = c.value;
              auto answer = connection->request("session/set_config_option", std::move(params));
              if (!answer) {
                logx::log("acp", fmt::format("set_config ERR ws={} id={} value={}: {}", ws, c.id,
                                             c.value, answer.error().text()));
                return;
              }
              auto options = answer_options(*answer, "session/set_config_option", ws);
              logx::log("acp", fmt::format("set_config ok ws={} id={} value={} -> options=[{}]", ws,
                                           c.id, c.value, options_list(options)));
              state->emit(EngineEvent::ConfigOptions{std::move(options)});
            },
            [&](EngineCommand::GenerateTitle& t) {
              state->start_task([connection, folder = state->folder, collector = state->collector,
                                 text = std::move(t.text),
                                 reply = std::move(t.reply)](std::stop_token) mutable {
                generate_title(connection, folder, collector, text, std::move(reply));
              });
            },
            [&](EngineCommand::Cancel&) {
              Json params = Json::object();
              params["sessionId"] = session;
              (void)connection->notify("session/cancel", std::move(params));
            },
        },
        command.value);
    if (stop) return {};
  }
}

// Handshake, then the command loop.
ConnectionResult run_connection(const std::shared_ptr<EngineState>& state,
                                const std::shared_ptr<Connection>& connection,
                                CommandReceiver& commands) {
  Json init = Json::object();
  init["protocolVersion"] = 1;
  Json fs = Json::object();
  fs["readTextFile"] = false;
  fs["writeTextFile"] = false;
  Json caps = Json::object();
  caps["fs"] = std::move(fs);
  caps["terminal"] = false;
  init["clientCapabilities"] = std::move(caps);
  auto initialized = connection->request("initialize", std::move(init));
  if (!initialized) return std::unexpected(at_start(connection, initialized.error().text()));
  // The agent answers with the version it speaks when it does not speak ours; nothing it would
  // send then can be read with certainty.
  const Json* version = initialized->is_object() && initialized->contains("protocolVersion")
                            ? &(*initialized)["protocolVersion"]
                            : nullptr;
  if (version == nullptr || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return std::unexpected(ConnectionFailure{
        .kind = ConnectionFailure::Kind::RefusedAtStart,
        .text =
            fmt::format("The agent speaks version {} of the Agent Client Protocol and this app "
                        "speaks version 1.",
                        version == nullptr ? std::string("none") : support::to_compact(*version))});
  }
  // Absent, or anything but true, is the protocol's default: no images.
  const Json* at = &*initialized;
  for (const char* key : {"agentCapabilities", "promptCapabilities", "image"}) {
    at = at != nullptr && at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
  }
  state->accepts_images = at != nullptr && at->is_boolean() && at->get<bool>();

  Json params = Json::object();
  params["cwd"] = folder_text(state->folder);
  params["mcpServers"] = Json::array();
  auto created = connection->request("session/new", std::move(params));
  if (!created) return std::unexpected(at_start(connection, created.error().text()));
  auto sid = created->find("sessionId");
  if (sid == created->end() || !sid->is_string()) {
    return std::unexpected(
        at_start(connection, invalid_answer("session/new", "missing field `sessionId`"),
                 ConnectionFailure::Kind::RefusedAtStart));
  }
  std::string session = sid->get<std::string>();
  {
    std::lock_guard lock(state->mutex);
    state->main_session = session;
  }
  auto options = answer_options(*created, "session/new", state->workspace_id);
  logx::log("acp", fmt::format("ready ws={} session={} config_options=[{}]", state->workspace_id,
                               session, options_list(options)));
  state->control->may_restart.store(false);
  state->emit(EngineEvent::SessionReady{.session_id = session,
                                        .config_options = std::move(options),
                                        .accepts_images = state->accepts_images});
  auto served = run_loop(state, connection, session, commands);
  if (!served) {
    return std::unexpected(ConnectionFailure{.kind = ConnectionFailure::Kind::Ended,
                                             .text = std::move(served.error().text)});
  }
  return {};
}

Handlers connection_handlers(const std::shared_ptr<EngineState>& state,
                             support::Unbounded<LoopInput>::Sender wake) {
  Handlers handlers;
  handlers.on_session_update = [state](Json params) {
    on_session_update(state, std::move(params));
  };
  handlers.on_request_permission = [state](Json params, Responder responder) {
    on_request_permission(state, std::move(params), std::move(responder));
  };
  handlers.on_cancel_request = [state](const Json& id) { on_cancel_request(state, id); };
  handlers.on_idle = [state] { state->release_held(); };
  handlers.on_closed = [wake = std::move(wake)](std::optional<RpcError> error) {
    wake.send(ConnectionEnded{error ? std::optional<std::string>(error->text()) : std::nullopt});
  };
  return handlers;
}

void engine_task(std::shared_ptr<EngineState> state, CommandReceiver commands,
                 support::Unbounded<LoopInput>::Sender wake, AgentLaunch launch) {
  std::optional<std::string> failure;
  {
    support::SpawnOptions options{.program = launch.program, .args = launch.args_before_folder};
    options.args.push_back(folder_text(state->folder));

    // Agents started together on a fresh machine race on their first set-up of the agent's own
    // data, and the loser exits or answers the handshake with an error: the commands it never
    // took wait in the queue for a second agent. One that speaks another protocol would only say
    // so again.
    for (int start = 1;; ++start) {
      auto connection = Connection::start(options, connection_handlers(state, wake));
      if (!connection) {
        failure = connection.error().text;
        break;
      }
      state->control->attach(*connection);
      if (start > 1) state->control->may_restart.store(false);
      auto result = run_connection(state, *connection, commands);
      // Its readers first, so no permission wait starts after the tasks are joined.
      (*connection)->close();
      state->join_tasks();
      if (result) break;
      using Kind = ConnectionFailure::Kind;
      const Kind kind = result.error().kind;
      if ((kind == Kind::ExitedAtStart || kind == Kind::ErrorAtStart) && start == 1 &&
          !state->control->aborted.load()) {
        logx::log("acp", fmt::format("agent {} at start ws={}, starting it once more: {}",
                                     kind == Kind::ExitedAtStart ? "exited" : "failed",
                                     state->workspace_id, result.error().text));
        continue;
      }
      state->control->may_restart.store(false);
      // An aborted engine reports nothing, so its agent is not asked for its version either.
      bool plain = result.error().kind == Kind::Ended || state->control->aborted.load();
      failure =
          plain ? std::move(result.error().text) : start_failure_text(launch, result.error().text);
      break;
    }
    state->control->may_restart.store(false);
    state->control->finish();
  }
  // Commands still queued get no answer; their reply channels drop here.
  commands.close();
  if (failure) state->emit(EngineEvent::Error{*failure});
  state->emit(EngineEvent::Closed{});
}

}  // namespace

PermissionReq to_permission_req(const RequestPermission& request) {
  PermissionReq req{.request_id = support::new_ulid(),
                    .tool_call_id = request.tool_call.tool_call_id,
                    .title = request.tool_call.title};
  for (const PermissionOption& o : request.options) {
    req.options.push_back(PermChoice{
        .option_id = o.option_id, .name = o.name, .kind = std::string(perm_kind_text(o.kind))});
  }
  return req;
}

EngineHandle spawn_engine(const std::string& workspace_id, const std::filesystem::path& folder,
                          EventSender events) {
  return spawn_engine(workspace_id, folder, std::move(events), AgentLaunch{});
}

EngineHandle spawn_engine(const std::string& workspace_id, const std::filesystem::path& folder,
                          EventSender events, AgentLaunch launch) {
  auto [tx, rx] = support::Unbounded<LoopInput>::channel();
  auto control = std::make_shared<EngineControl>();
  auto state = std::make_shared<EngineState>();
  state->workspace_id = workspace_id;
  state->folder = folder;
  state->events = std::move(events);
  state->control = control;
  control->task = std::jthread(engine_task, std::move(state), std::move(rx), tx, std::move(launch));
  return EngineHandle(std::move(tx), std::move(control));
}

}  // namespace engine::acp
