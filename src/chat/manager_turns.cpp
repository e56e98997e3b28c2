// Turns: sending, folding the agent's updates into the assistant entry, permission requests, and
// the end of a turn.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "chat/config_log.h"
#include "chat/manager_state.h"
#include "chat/summary.h"
#include "support/json/reader.h"
#include "support/log.h"
#include "support/ulid.h"

namespace chat::manager {

using support::fail;
using support::Json;

namespace {

// Streamed text is written at most this often; every other block change at once.
constexpr int64_t kStreamWriteIntervalMs = 400;
// How long the permission answers of an abort trail its cancel.
constexpr std::chrono::milliseconds kCancelBeforeAnswers{500};

void log(const std::string& message) { logx::log("chat", message); }

// One image per data-URL attachment, in order, then the text when it is not empty.
std::vector<engine::PromptInput> prompt_content(const std::vector<model::Attachment>& attachments,
                                                const std::string& sent) {
  std::vector<engine::PromptInput> inputs;
  for (const auto& a : attachments) {
    if (!a.url.starts_with("data:")) continue;
    size_t comma = a.url.find(',', 5);
    if (comma == std::string::npos) continue;
    std::string_view head = std::string_view(a.url).substr(5, comma - 5);
    std::string_view mime = head.substr(0, head.find(';'));
    inputs.push_back(engine::PromptInput::Image{.mime_type = std::string(mime),
                                                .data = a.url.substr(comma + 1)});
  }
  if (!sent.empty()) inputs.push_back(engine::PromptInput::Text{sent});
  return inputs;
}

std::string string_member(const Json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// The todo list a tool keeps in its input ("todos": [...]), when it has one.
std::optional<std::vector<events::Todo>> tool_todos(const model::Block& block) {
  const auto* tool = std::get_if<model::ToolBlock>(&block);
  if (tool == nullptr || !tool->input.is_object()) return std::nullopt;
  auto it = tool->input.find("todos");
  if (it == tool->input.end() || !it->is_array()) return std::nullopt;
  std::vector<events::Todo> todos;
  for (const auto& item : *it) {
    if (!item.is_object()) {
      todos.push_back({.content = "", .status = "pending", .priority = "medium"});
      continue;
    }
    todos.push_back({.content = string_member(item, "content", ""),
                     .status = string_member(item, "status", "pending"),
                     .priority = string_member(item, "priority", "medium")});
  }
  return todos;
}

}  // namespace

model::AssistantEntry assistant_entry(const RunningTurn& turn, model::TurnStatus status,
                                      std::vector<model::Block> blocks,
                                      std::optional<int64_t> ended_at) {
  model::AssistantEntry entry{.seq = turn.seq,
                              .entry_id = turn.entry_id,
                              .status = status,
                              .origin = turn.origin,
                              .blocks = std::move(blocks),
                              .started_at = turn.started_at,
                              .ended_at = ended_at};
  entry.summary = model::compute_collapse(entry.blocks, true);
  return entry;
}

std::optional<model::AssistantEntry> running_entry(const ConvState& state) {
  if (!state.running) return std::nullopt;
  const RunningTurn& turn = *state.running;
  return assistant_entry(turn,
                         turn.streaming ? model::TurnStatus::Streaming : model::TurnStatus::Queued,
                         state.assembler.blocks(), std::nullopt);
}

support::Status ChatManager::send(const std::string& workspace_id,
                                  const std::filesystem::path& folder, const std::string& display,
                                  const std::string& sent,
                                  const std::vector<model::Attachment>& attachments,
                                  model::TurnOrigin origin, const std::optional<std::string>& model,
                                  const std::optional<std::string>& variant,
                                  const std::optional<std::string>& agent) {
  State& in = *m_state;
  std::lock_guard lock(in.convs_mutex);
  // Ensured under the same lock, so an engine that closed in between is replaced before the
  // prompt goes out and the turn cannot wait for an engine that is gone.
  auto ensured = in.ensure_locked(workspace_id, folder);
  if (!ensured) return fail(std::move(ensured.error()));
  ConvState& state = **ensured;
  if (state.running) return fail("a turn is already in progress");
  auto inputs = prompt_content(attachments, sent);
  bool images = std::any_of(inputs.begin(), inputs.end(), [](const engine::PromptInput& in) {
    return in.is<engine::PromptInput::Image>();
  });
  if (images && state.accepts_images == false) {
    log(fmt::format("send refused ws={}: the agent takes no images", workspace_id));
    return fail(std::string(engine::kImagesNotAccepted));
  }

  int64_t now = in.now();
  model::UserEntry user{.entry_id = support::new_ulid(),
                        .display = display,
                        .sent = sent,
                        .attachments = attachments,
                        .model = model,
                        .variant = variant,
                        .agent = agent,
                        .origin = origin,
                        .created_at = now};
  model::AssistantEntry assistant{.entry_id = support::new_ulid(),
                                  .status = model::TurnStatus::Queued,
                                  .origin = origin,
                                  .started_at = now};
  {
    std::lock_guard db_lock(in.db_mutex);
    // After the lines kept before it, so that each lands under the seq it is shown with.
    auto landed = in.kept.land_inserts(*in.db);
    auto seqs = landed ? in.db->insert_turn(state.conversation_id, user, assistant)
                       : fail(std::move(landed.error()));
    if (!seqs) {
      log(fmt::format("store turn ERR ws={}: {}", workspace_id, seqs.error()));
      return fail(store::store_error("save the message", seqs.error().text));
    }
    user.seq = seqs->first;
    assistant.seq = seqs->second;
  }
  events::emit_entry(in.app, workspace_id, user);
  events::emit_entry(in.app, workspace_id, assistant);

  state.assembler = assembler::TurnAssembler(in.options.now_ms);
  state.running = RunningTurn{
      .entry_id = assistant.entry_id, .seq = assistant.seq, .started_at = now, .origin = origin};
  log(fmt::format("send ws={} origin={} ready={} sent_len={}", workspace_id, log_name(origin),
                  state.ready, sent.size()));
  if (state.engine) {
    state.engine->send(
        engine::EngineCommand::Prompt{.entry_id = assistant.entry_id, .inputs = std::move(inputs)});
  }
  in.publish(workspace_id, origin, model::TurnStatus::Queued);
  return {};
}

void ChatManager::abort(const std::string& workspace_id) {
  State& in = *m_state;
  std::lock_guard lock(in.convs_mutex);
  auto it = in.convs.find(workspace_id);
  if (it == in.convs.end()) return;
  ConvState& state = it->second;
  if (state.engine) state.engine->send(engine::EngineCommand::Cancel{});
  if (state.engine && state.running && !state.running->cancelled) {
    state.running->cancelled = true;
    // Timed from the first Stop, so pressing it again does not put the end further off. The
    // reminder goes through the event queue, so it meets the turn's end in order and never
    // outlives the manager's event thread; a turn that ends first takes its timer with it.
    state.running->overdue = support::OwnedTimer(in.runtime.after(
        in.options.cancel_grace,
        [out = in.inbox, workspace_id, generation = state.generation,
         entry_id = state.running->entry_id] {
          out->send(TaggedEvent{
              .workspace_id = workspace_id, .generation = generation, .overdue_cancel = entry_id});
        }));
  }
  if (state.pending_permissions.empty()) return;
  // The cancel reaches the agent through the engine's command queue, the answers directly: an
  // agent that sees "cancelled" for its tool before the cancel itself runs the rest of the turn
  // as if the user had only refused the tool. So the open requests are answered with none a
  // moment later, once the cancel has gone out, or at the turn's end if that comes first: an
  // agent that honours the cancel gets them as its turn ends, before any next message (a late
  // refusal of the stopped turn's tool would reach it inside the next turn), and one that waits
  // for the answers still gets them.
  // Not cancelled with the turn: sending what the turn's end already sent sends nothing, and a
  // reply the runtime drops at exit reaches the agent as the same "cancelled".
  if (!state.held_answers) state.held_answers = std::make_shared<HeldAnswers>();
  state.held_answers->with_locked([&](auto& replies) {
    for (auto& pending : state.pending_permissions) replies.push_back(std::move(pending.reply));
  });
  state.pending_permissions.clear();
  (void)in.runtime.after(kCancelBeforeAnswers,
                         [held = state.held_answers] { send_held_answers(*held); });
}

void ChatManager::State::give_up_turn(const std::string& workspace_id, uint64_t generation,
                                      const std::string& entry_id) {
  std::optional<FinishedTurn> finished;
  std::optional<engine::EngineHandle> engine;
  std::string conversation_id;
  {
    std::lock_guard lock(convs_mutex);
    ConvState* state = current(workspace_id, generation);
    if (state == nullptr || !state->running || state->running->entry_id != entry_id) return;
    log(fmt::format("cancel unanswered ws={} after {} ms: ending the agent", workspace_id,
                    options.cancel_grace.count()));
    finished = finish_locked(workspace_id, *state, engine::StopKind::Cancelled{});
    // The next message starts a fresh agent; the old engine's events are stale from here on.
    engine = std::move(state->engine);
    state->engine.reset();
    state->ready = false;
    state->accepts_images.reset();
    state->generation = ++next_generation;
    conversation_id = state->conversation_id;
  }
  if (finished) announce(workspace_id, *finished);
  // The chat shows every earlier message, the new agent knows none of them: said once, here.
  push_system(workspace_id, conversation_id, model::SystemKind::Error,
              std::string(kAgentRestartedText));
  // Dropping the handle kills the agent and everything it started.
  engine.reset();
}

void ChatManager::answer_permission(const std::string& workspace_id, const std::string& request_id,
                                    const std::optional<std::string>& option_id) {
  State& in = *m_state;
  std::lock_guard lock(in.convs_mutex);
  auto it = in.convs.find(workspace_id);
  if (it == in.convs.end()) return;
  auto& open = it->second.pending_permissions;
  auto pending = std::find_if(open.begin(), open.end(), [&](const PendingPermission& p) {
    return p.request.request_id == request_id;
  });
  if (pending == open.end()) return;
  engine::PermissionReply::Sender reply = std::move(pending->reply);
  open.erase(pending);
  std::move(reply).send(option_id);
  // Answered: the agent goes on without the person, and the workspace's state says so at once,
  // not only when the turn ends. A turn that has not streamed yet says so with its first block.
  const ConvState& state = it->second;
  if (open.empty() && state.running && state.running->streaming) {
    in.publish(workspace_id, state.running->origin, model::TurnStatus::Streaming);
  }
}

void ChatManager::State::on_permission_withdrawn(const std::string& workspace_id,
                                                 uint64_t generation,
                                                 const std::string& request_id) {
  std::lock_guard lock(convs_mutex);
  ConvState* state = current(workspace_id, generation);
  if (state == nullptr) return;
  auto& open = state->pending_permissions;
  auto pending = std::find_if(open.begin(), open.end(), [&](const PendingPermission& p) {
    return p.request.request_id == request_id;
  });
  if (pending == open.end()) return;  // answered or cancelled here first
  events::PermissionRequest request = std::move(pending->request);
  // The engine has answered the agent; the reply is dropped unread.
  open.erase(pending);
  log(fmt::format("permission withdrawn ws={} request={}", workspace_id, request_id));
  events::emit_permission_withdrawn(app, workspace_id, request);
  // No longer waiting on the person; a turn that has not streamed yet says so with its first block.
  if (open.empty() && state->running && state->running->streaming) {
    publish(workspace_id, state->running->origin, model::TurnStatus::Streaming);
  }
}

void ChatManager::State::on_update(const std::string& workspace_id, uint64_t generation,
                                   const engine::acp::SessionUpdate& update) {
  std::lock_guard lock(convs_mutex);
  on_update_locked(workspace_id, generation, update);
}

void ChatManager::State::on_update_locked(const std::string& workspace_id, uint64_t generation,
                                          const engine::acp::SessionUpdate& update) {
  ConvState* state = current(workspace_id, generation);
  if (state == nullptr) return;

  if (state->running) {
    RunningTurn& turn = *state->running;
    int64_t mono = options.monotonic_ms();
    if (auto change = state->assembler.apply(update)) {
      bool was_streaming = turn.streaming;
      turn.streaming = true;
      const model::Block& block = state->assembler.blocks()[change->index];
      // The writer gets the turn once, while it is short, and every change after that.
      if (!turn.handed_to_writer) {
        writer.begin(workspace_id, assistant_entry(turn, model::TurnStatus::Streaming,
                                                   state->assembler.blocks(), std::nullopt));
        turn.handed_to_writer = true;
      } else {
        writer.change(workspace_id, turn.entry_id, *change, block);
      }
      auto todos = tool_todos(block);
      events::emit_block(app, workspace_id, turn.seq, block, change->appended, ++turn.rev);
      if (todos) {
        log(fmt::format("todos from tool ws={} n={}", workspace_id, todos->size()));
        events::emit_todos(app, workspace_id, *todos);
      }
      if (!was_streaming) publish(workspace_id, turn.origin, model::TurnStatus::Streaming);

      bool throttled = turn.last_persist && mono - *turn.last_persist < kStreamWriteIntervalMs &&
                       change->appended.has_value();
      if (!throttled) {
        turn.last_persist = mono;
        writer.write_now(workspace_id, turn.entry_id);
      }
    }
  }

  if (const auto* plan = std::get_if<engine::acp::Plan>(&update)) {
    std::vector<events::Todo> todos;
    for (const auto& e : plan->entries) {
      todos.push_back({.content = e.content, .status = e.status, .priority = e.priority});
    }
    log(fmt::format("todos from ACP Plan ws={} n={}", workspace_id, todos.size()));
    events::emit_todos(app, workspace_id, todos);
  } else if (const auto* commands = std::get_if<engine::acp::AvailableCommandsUpdate>(&update)) {
    std::vector<events::CommandInfo> list;
    for (const auto& c : commands->available_commands) {
      list.push_back({.name = c.name, .description = c.description});
    }
    log(fmt::format("commands ws={} n={}", workspace_id, list.size()));
    state->commands = std::move(list);
    events::emit_commands(app, workspace_id, state->commands);
  } else if (const auto* config = std::get_if<engine::acp::ConfigOptionUpdate>(&update)) {
    state->config = assembler::map_config_options(config->config_options);
    log(fmt::format("config update ws={} options=[{}]", workspace_id,
                    options_log_text(state->config)));
    events::emit_config(app, workspace_id, state->config);
  } else if (const auto* usage = std::get_if<engine::acp::UsageUpdate>(&update)) {
    events::emit_context(app, workspace_id, usage->used, usage->size);
  }
}

void ChatManager::State::on_permission(const std::string& workspace_id, uint64_t generation,
                                       engine::EngineEvent::Permission permission) {
  std::lock_guard lock(convs_mutex);
  ConvState* state = current(workspace_id, generation);
  if (state == nullptr || !state->running) {
    // Outside a turn, or from an engine that was replaced: nobody will answer it.
    std::move(permission.reply).send(std::nullopt);
    return;
  }
  const engine::PermissionReq& req = permission.req;
  auto& open = state->pending_permissions;
  if (auto old = std::find_if(
          open.begin(), open.end(),
          [&](const PendingPermission& p) { return p.request.request_id == req.request_id; });
      old != open.end()) {
    std::move(old->reply).send(std::nullopt);
    open.erase(old);
  }
  RunningTurn& turn = *state->running;
  events::PermissionRequest request{.entry_seq = turn.seq,
                                    .request_id = req.request_id,
                                    .tool_call_id = req.tool_call_id,
                                    .title = req.title,
                                    .rev = ++turn.rev};
  for (const auto& o : req.options) {
    request.options.push_back({.option_id = o.option_id, .name = o.name, .kind = o.kind});
  }
  publish(workspace_id, turn.origin, model::TurnStatus::AwaitingPermission);
  events::emit_permission(app, workspace_id, request);
  open.push_back({.request = std::move(request), .reply = std::move(permission.reply)});
}

std::optional<FinishedTurn> ChatManager::State::finish_locked(const std::string& workspace_id,
                                                              ConvState& state,
                                                              const engine::StopKind& stop) {
  if (!state.running) return std::nullopt;
  RunningTurn turn = std::move(*state.running);
  state.running.reset();

  FinishedTurn finished{
      .conversation_id = state.conversation_id, .seq = turn.seq, .origin = turn.origin};
  if (stop.is<engine::StopKind::Completed>()) {
    finished.status = model::TurnStatus::Completed;
  } else if (stop.is<engine::StopKind::Cancelled>()) {
    finished.status = model::TurnStatus::Cancelled;
  } else if (stop.is<engine::StopKind::Refusal>()) {
    finished.status = model::TurnStatus::Failed;
    finished.error = "The agent declined to continue.";
  } else {
    finished.status = model::TurnStatus::Failed;
    finished.error = stop.get_if<engine::StopKind::Error>()->text;
  }

  std::vector<model::Block> blocks = state.assembler.blocks();
  state.assembler = assembler::TurnAssembler(options.now_ms);
  finished.ended_at = now();
  model::AssistantEntry entry =
      assistant_entry(turn, finished.status, std::move(blocks), finished.ended_at);
  finished.summary = entry.summary;
  writer.write_final(workspace_id, std::move(entry));

  for (auto& pending : state.pending_permissions) std::move(pending.reply).send(std::nullopt);
  state.pending_permissions.clear();
  if (state.held_answers) send_held_answers(*std::exchange(state.held_answers, nullptr));
  return finished;
}

void ChatManager::State::announce(const std::string& workspace_id, const FinishedTurn& finished) {
  events::emit_turn(app, workspace_id, finished.seq, finished.status, finished.summary,
                    std::nullopt, finished.ended_at);
  if (finished.error) {
    log(fmt::format("turn failed ws={} seq={}: {}", workspace_id, finished.seq, *finished.error));
    push_system(workspace_id, finished.conversation_id, model::SystemKind::Error,
                "Turn failed: " + *finished.error);
  }
  publish(workspace_id, finished.origin, finished.status);
}

void ChatManager::State::finish_turn(const std::string& workspace_id, uint64_t generation,
                                     const engine::StopKind& stop) {
  std::optional<FinishedTurn> finished;
  {
    std::lock_guard lock(convs_mutex);
    ConvState* state = current(workspace_id, generation);
    if (state == nullptr) return;
    finished = finish_locked(workspace_id, *state, stop);
  }
  if (finished) announce(workspace_id, *finished);
}

}  // namespace chat::manager
