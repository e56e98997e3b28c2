// The chat manager's construction, start-up repair, event thread, workspaces, engines, new
// sessions and closes.
#include "chat/manager.h"

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "chat/manager_state.h"
#include "chat/store_check.h"
#include "chat/summary.h"
#include "support/clock.h"
#include "support/emit_burst.h"
#include "support/log.h"
#include "support/ulid.h"

namespace chat::manager {

using support::fail;

namespace {

void log(const std::string& message) { logx::log("chat", message); }

// The lines an earlier run left saying chat.db had not taken an answer say what became of it:
// saved, when chat.db holds the answer's end (the line's own rewrite was what did not land), or
// lost, when Grovekeep was closed before the answer's end landed. Returns the lost answers' ids.
std::set<std::string> resolve_kept_notices(store::ChatDb& db) {
  std::set<std::string> lost;
  auto rows = db.kept_answer_notices();
  if (!rows) {
    log("resolving the lines of kept answers failed: " + rows.error().text);
    return lost;
  }
  for (const auto& [seq, data] : *rows) {
    auto entry = model::read_entry(data);
    auto* line = entry ? std::get_if<model::SystemEntry>(&*entry) : nullptr;
    if (line == nullptr || !line->kept_answer) continue;
    bool saved = false;
    if (auto answer = db.entry_by_id(*line->kept_answer); answer && *answer) {
      auto stored = model::read_entry((**answer).second);
      auto* assistant = stored ? std::get_if<model::AssistantEntry>(&*stored) : nullptr;
      saved = assistant != nullptr && model::is_final(assistant->status);
    }
    if (!saved) lost.insert(*line->kept_answer);
    log(fmt::format("kept answer {} {}", *line->kept_answer,
                    saved ? "is in chat.db" : "was lost at the last exit"));
    line->kind = saved ? model::SystemKind::Success : model::SystemKind::Error;
    line->text = saved ? store::kAnswerSavedText : store::kAnswerLostText;
    line->kept_answer.reset();
    line->seq = seq;
    if (auto ok = db.update_entry(*entry); !ok)
      log(fmt::format("could not rewrite the line seq={}: {}", seq, ok.error()));
  }
  return lost;
}

// Sets every turn that an earlier run left queued, streaming or awaiting permission to failed,
// with the tool calls it left pending or running: none of them runs any more, and a call left
// as it was would show as running for ever. A turn the exit work wrote its reason into keeps it;
// one whose end was `lost` says so. A row that cannot be read or rewritten is logged and passed
// over, so one damaged row never keeps the rows after it unrepaired.
void repair_interrupted_turns(store::ChatDb& db, const std::set<std::string>& lost) {
  auto rows = db.interrupted_turns();
  if (!rows) {
    log("repair of interrupted turns failed: " + rows.error().text);
    return;
  }
  size_t repaired = 0;
  for (const auto& [seq, data] : *rows) {
    auto entry = model::read_entry(data);
    if (!entry) {
      log(fmt::format("repair skipped unreadable entry seq={}: {}", seq, entry.error()));
      continue;
    }
    auto* assistant = std::get_if<model::AssistantEntry>(&*entry);
    if (assistant == nullptr) continue;
    assistant->status = model::TurnStatus::Failed;
    for (model::Block& block : assistant->blocks) {
      auto* tool = std::get_if<model::ToolBlock>(&block);
      if (tool != nullptr && (tool->status == model::ToolStatus::Pending ||
                              tool->status == model::ToolStatus::Running))
        tool->status = model::ToolStatus::Failed;
    }
    if (lost.contains(assistant->entry_id)) assistant->end_reason = std::string(kAnswerLostReason);
    assistant->summary = model::compute_collapse(assistant->blocks, true);
    assistant->seq = seq;
    if (auto ok = db.update_entry(*entry); !ok) {
      log(fmt::format("repair could not rewrite entry seq={}: {}", seq, ok.error()));
      continue;
    }
    ++repaired;
  }
  if (repaired > 0) log(fmt::format("repaired {} interrupted turn(s) on startup", repaired));
}

ChatOptions with_defaults(ChatOptions options) {
  if (!options.now_ms) {
    options.now_ms = [] { return std::max<int64_t>(support::now_ms(), 0); };
  }
  if (!options.monotonic_ms) {
    options.monotonic_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  return options;
}

const std::string* first_value_of(const std::vector<model::ConfigOption>& config,
                                  std::string_view category) {
  for (const auto& option : config) {
    if (option.category == category) return &option.current_value;
  }
  return nullptr;
}

}  // namespace

std::string_view log_name(model::TurnOrigin origin) {
  switch (origin) {
    case model::TurnOrigin::User:
      return "User";
    case model::TurnOrigin::Slash:
      return "Slash";
    case model::TurnOrigin::Lifecycle:
      return "Lifecycle";
    case model::TurnOrigin::Init:
      return "Init";
    case model::TurnOrigin::Autofix:
      return "Autofix";
  }
  return "User";
}

std::string_view log_name(model::SessionReason reason) {
  switch (reason) {
    case model::SessionReason::Started:
      return "Started";
    case model::SessionReason::Compacted:
      return "Compacted";
    case model::SessionReason::Cleared:
      return "Cleared";
    case model::SessionReason::Reloaded:
      return "Reloaded";
  }
  return "Started";
}

// --- construction and the event thread ---------------------------------------------------------

ChatManager::State::State(const support::Emitter& app, support::Runtime& runtime,
                          project::Registry& registry, ChatHost& host, ChatOptions options,
                          std::unique_ptr<store::ChatDb> db)
    : app(app),
      runtime(runtime),
      registry(registry),
      host(host),
      options(std::move(options)),
      db(std::move(db)),
      writer([this](const std::string& workspace_id,
                    const model::Entry& entry) { write_entry(workspace_id, entry); },
             [this] { return land_kept(); }, this->options.kept_retry) {}

void ChatManager::State::write_entry(const std::string& workspace_id, const model::Entry& entry) {
  std::optional<store::WriteFailure> tell;
  std::vector<KeptEntries::Notice> saved;
  const std::string& id =
      std::visit([](const auto& e) -> const std::string& { return e.entry_id; }, entry);
  {
    std::lock_guard lock(db_mutex);
    if (db_closed) return;
    auto ok = db->update_entry(entry);
    if (ok) {
      kept.rewritten(id);
      saved = resolve_saved_locked();
    } else if (kept.keep_rewrite(workspace_id, entry)) {
      // What the chat shows of it stays the truth until chat.db takes it. Said once, not at
      // every write that meets the same refusal.
      log(fmt::format("write entry ERR ws={}: {}", workspace_id, ok.error()));
      tell = store::write_failure(db->last_failure_code(), ok.error().text);
    }
  }
  announce_saved(saved);
  if (tell) tell_unsaved(workspace_id, id, *tell);
}

bool ChatManager::State::land_kept() {
  std::vector<KeptEntries::Notice> saved;
  bool still = false;
  {
    std::lock_guard lock(db_mutex);
    if (kept.empty()) return false;
    const size_t before = kept.size();
    still = kept.land(*db);
    if (kept.size() < before) {
      log(fmt::format("stored {} kept entr{}, {} still kept", before - kept.size(),
                      before - kept.size() == 1 ? "y" : "ies", kept.size()));
    }
    saved = resolve_saved_locked();
    still = still || !kept.empty();
  }
  announce_saved(saved);
  return still;
}

std::vector<KeptEntries::Notice> ChatManager::State::resolve_saved_locked() {
  std::vector<KeptEntries::Notice> saved = kept.take_resolved();
  for (KeptEntries::Notice& notice : saved) {
    model::SystemEntry& line = notice.line;
    line.kind = model::SystemKind::Success;
    line.text = store::kAnswerSavedText;
    line.kept_answer.reset();
    // A line chat.db has not taken yet lands saying so; one it holds is rewritten, or kept
    // rewritten until it lands (a start after an exit before that rewrites it then).
    if (kept.replace_insert(line)) continue;
    if (db->update_entry(line)) {
      kept.rewritten(line.entry_id);
    } else {
      kept.keep_line_rewrite(notice.workspace_id, line);
      writer.refused();
    }
  }
  return saved;
}

void ChatManager::State::announce_saved(const std::vector<KeptEntries::Notice>& saved) {
  for (const KeptEntries::Notice& notice : saved) {
    log(fmt::format("kept answer saved ws={}", notice.workspace_id));
    events::emit_entry(app, notice.workspace_id, notice.line);
    events::emit_saved(app, notice.workspace_id, notice.line.text);
  }
}

void ChatManager::State::tell_unsaved(const std::string& workspace_id, const std::string& answer_id,
                                      const store::WriteFailure& failure) {
  const std::string text = store::unsaved_answer_text(failure);
  log(fmt::format("answer kept unsaved ws={}: {}", workspace_id, failure.cause));
  std::optional<std::string> conversation_id;
  {
    std::lock_guard lock(convs_mutex);
    if (auto it = convs.find(workspace_id); it != convs.end()) {
      conversation_id = it->second.conversation_id;
    }
  }
  if (!conversation_id) {
    // A workspace closed while its last answer was on the way to chat.db.
    std::lock_guard lock(db_mutex);
    if (auto found = db->get_conversation(workspace_id); found && *found) {
      conversation_id = (**found).id;
    }
  }
  if (conversation_id) {
    push_system(workspace_id, *conversation_id, model::SystemKind::Error, text, answer_id);
  }
  events::emit_unsaved(app, workspace_id, text);
  // The answer may have landed while the line was on its way.
  std::vector<KeptEntries::Notice> saved;
  {
    std::lock_guard lock(db_mutex);
    saved = resolve_saved_locked();
  }
  announce_saved(saved);
}

support::Result<std::unique_ptr<ChatManager>> ChatManager::open(
    const std::filesystem::path& db_path, const support::Emitter& app, support::Runtime& runtime,
    project::Registry& registry, ChatHost& host, ChatOptions options,
    support::StartupNotices* notices) {
  auto db = store::open_checked_store(db_path, notices);
  if (!db) return fail(std::move(db.error()));
  repair_interrupted_turns(**db, resolve_kept_notices(**db));

  auto state =
      std::make_unique<State>(app, runtime, registry, host, with_defaults(std::move(options)),
                              std::move(*db));
  State* raw = state.get();
  state->inbox->set_direct(
      [raw](std::vector<TaggedEvent>& updates) { return raw->handle_now(updates); });
  state->event_thread = std::thread([raw] { raw->event_loop(); });
  return std::unique_ptr<ChatManager>(new ChatManager(std::move(state)));
}

ChatManager::ChatManager(std::unique_ptr<State> state) : m_state(std::move(state)) {}

ChatManager::~ChatManager() {
  m_state->inbox->send(TaggedEvent{});
  if (m_state->event_thread.joinable()) m_state->event_thread.join();
  // From here on no reader handles an update here.
  m_state->inbox->close();
  // Every requested write reaches chat.db before the database closes.
  m_state->writer.stop();
  ConvMap states;
  {
    std::lock_guard lock(m_state->convs_mutex);
    states.swap(m_state->convs);
  }
  // Dropping the states shuts their engines down and cancels open permission requests.
}

void ChatManager::settle(std::chrono::milliseconds limit) {
  State& in = *m_state;
  auto settled = std::make_shared<std::promise<void>>();
  auto handled = settled->get_future();
  in.inbox->send(TaggedEvent{.settled = std::move(settled)});
  if (handled.wait_for(limit) != std::future_status::ready) {
    log("settle: the event thread is still busy; writing what it has handled");
  }
  {
    // The process ends with the turns that still run: each is written as it stands with the
    // reason it ends, which the repair at the next start keeps when it sets the turn failed.
    std::lock_guard lock(in.convs_mutex);
    for (auto& [workspace_id, conv] : in.convs) {
      auto entry = running_entry(conv);
      if (!entry) continue;
      entry->end_reason = std::string(kClosedDuringTurnText);
      in.writer.begin(workspace_id, *entry);
      in.writer.write_now(workspace_id, entry->entry_id);
      conv.running->handed_to_writer = true;
    }
  }
  in.writer.flush();
  // The last chance for what chat.db refused before: the process ends without another.
  if (in.land_kept()) {
    std::lock_guard lock(in.db_mutex);
    log(fmt::format("exit with {} entr{} chat.db did not take; they are lost", in.kept.size(),
                    in.kept.size() == 1 ? "y" : "ies"));
  }
}

void ChatManager::close_store() {
  State& in = *m_state;
  in.writer.stop();
  std::lock_guard lock(in.db_mutex);
  if (in.db_closed) return;
  if (auto closed = in.db->close(); !closed) {
    log("chat.db could not be closed: " + closed.error().text);
    return;
  }
  in.db_closed = true;
}

void ChatManager::State::event_loop() {
  for (;;) {
    std::deque<TaggedEvent> taken = inbox->take();
    for (auto& tagged : taken) {
      if (tagged.settled) {
        tagged.settled->set_value();
        continue;
      }
      if (tagged.overdue_cancel) {
        give_up_turn(tagged.workspace_id, tagged.generation, *tagged.overdue_cancel);
        continue;
      }
      if (!tagged.event) {
        inbox->done();
        return;
      }
      handle_event(std::move(tagged));
    }
    inbox->done();
  }
}

bool ChatManager::State::handle_now(std::vector<TaggedEvent>& updates) {
  // The pieces that came together go to the page together, once `convs` is free again.
  support::EmitBurst burst;
  // A sender that holds `convs` itself, or waits on one who does, must not wait here.
  std::unique_lock lock(convs_mutex, std::try_to_lock);
  if (!lock) return false;
  for (auto& tagged : updates) {
    const auto& update = tagged.event->get_if<engine::EngineEvent::Update>()->update;
    if (update) on_update_locked(tagged.workspace_id, tagged.generation, *update);
  }
  return true;
}

void ChatManager::State::handle_event(TaggedEvent tagged) {
  const std::string& ws = tagged.workspace_id;
  uint64_t gen = tagged.generation;
  engine::EngineEvent& event = *tagged.event;
  if (auto* update = event.get_if<engine::EngineEvent::Update>()) {
    if (update->update) on_update(ws, gen, *update->update);
  } else if (auto* ready = event.get_if<engine::EngineEvent::SessionReady>()) {
    on_session_ready(ws, gen, std::move(*ready));
  } else if (auto* options = event.get_if<engine::EngineEvent::ConfigOptions>()) {
    on_config_options(ws, gen, assembler::map_config_options(options->options));
  } else if (auto* ended = event.get_if<engine::EngineEvent::TurnEnded>()) {
    finish_turn(ws, gen, ended->stop);
  } else if (auto* permission = event.get_if<engine::EngineEvent::Permission>()) {
    on_permission(ws, gen, std::move(*permission));
  } else if (auto* withdrawn = event.get_if<engine::EngineEvent::PermissionWithdrawn>()) {
    on_permission_withdrawn(ws, gen, withdrawn->request_id);
  } else if (auto* error = event.get_if<engine::EngineEvent::Error>()) {
    log(fmt::format("engine error ws={}: {}", ws, error->text));
    finish_turn(ws, gen, engine::StopKind::Error{error->text});
  } else if (event.is<engine::EngineEvent::Closed>()) {
    std::optional<FinishedTurn> finished;
    {
      std::lock_guard lock(convs_mutex);
      ConvState* state = current(ws, gen);
      if (state == nullptr) return;
      state->engine.reset();
      state->ready = false;
      // In the same critical section: a send that spawns the next engine must find the turn over.
      finished = finish_locked(ws, *state, engine::StopKind::Error{"engine closed"});
    }
    if (finished) announce(ws, *finished);
  }
}

ConvState* ChatManager::State::current(const std::string& workspace_id, uint64_t generation) {
  auto it = convs.find(workspace_id);
  if (it == convs.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

int64_t ChatManager::State::now() const { return options.now_ms(); }

namespace {

supervisor::TurnOrigin published(model::TurnOrigin origin) {
  switch (origin) {
    case model::TurnOrigin::User:
      return supervisor::TurnOrigin::User;
    case model::TurnOrigin::Slash:
      return supervisor::TurnOrigin::Slash;
    case model::TurnOrigin::Lifecycle:
      return supervisor::TurnOrigin::Lifecycle;
    case model::TurnOrigin::Init:
      return supervisor::TurnOrigin::Init;
    case model::TurnOrigin::Autofix:
      return supervisor::TurnOrigin::Autofix;
  }
  return supervisor::TurnOrigin::User;
}

supervisor::TurnStatus published(model::TurnStatus status) {
  switch (status) {
    case model::TurnStatus::Queued:
      return supervisor::TurnStatus::Queued;
    case model::TurnStatus::Streaming:
      return supervisor::TurnStatus::Streaming;
    case model::TurnStatus::AwaitingPermission:
      return supervisor::TurnStatus::AwaitingPermission;
    case model::TurnStatus::Completed:
      return supervisor::TurnStatus::Completed;
    case model::TurnStatus::Cancelled:
      return supervisor::TurnStatus::Cancelled;
    case model::TurnStatus::Failed:
      return supervisor::TurnStatus::Failed;
  }
  return supervisor::TurnStatus::Failed;
}

}  // namespace

void ChatManager::State::publish(const std::string& workspace_id, model::TurnOrigin origin,
                                 model::TurnStatus status) {
  turns_tx.send(TurnEvent{
      .workspace_id = workspace_id, .origin = published(origin), .status = published(status)});
}

void ChatManager::State::push_system(const std::string& workspace_id,
                                     const std::string& conversation_id, model::SystemKind kind,
                                     const std::string& text,
                                     std::optional<std::string> kept_answer) {
  model::SystemEntry entry{.entry_id = support::new_ulid(),
                           .kind = kind,
                           .text = text,
                           .created_at = now(),
                           .kept_answer = std::move(kept_answer)};
  {
    std::lock_guard lock(db_mutex);
    if (db_closed) return;
    // After the lines kept before it, so that each lands under the seq it is shown with.
    auto landed = kept.land_inserts(*db);
    auto seq = landed ? db->insert_entry(conversation_id, entry) : fail(std::move(landed.error()));
    if (seq) {
      entry.seq = *seq;
    } else {
      log(fmt::format("store notice ERR ws={}: {}", workspace_id, seq.error()));
      entry.seq = kept.keep_insert(conversation_id, entry, db->next_seq().value_or(0));
      writer.refused();
    }
    if (entry.kept_answer) {
      kept.note_notice(
          {.workspace_id = workspace_id, .conversation_id = conversation_id, .line = entry});
    }
  }
  events::emit_entry(app, workspace_id, entry);
}

// --- workspaces and engines --------------------------------------------------------------------

support::Result<ConvState*> ChatManager::State::ensure_locked(const std::string& workspace_id,
                                                              const std::filesystem::path& folder) {
  auto it = convs.find(workspace_id);
  if (it == convs.end()) {
    ConvState state;
    state.assembler = assembler::TurnAssembler(options.now_ms);
    state.cwd = folder;
    {
      std::lock_guard lock(db_mutex);
      auto conversation = db->get_conversation(workspace_id);
      if (!conversation)
        return fail(store::store_error("read the chat", conversation.error().text));
      if (!*conversation) {
        model::Conversation created{
            .id = support::new_ulid(), .workspace_id = workspace_id, .created_at = now()};
        if (auto ok = db->create_conversation(created); !ok) {
          log(fmt::format("store conversation ERR ws={}: {}", workspace_id, ok.error()));
          return fail(store::store_error("save the chat", ok.error().text));
        }
        state.conversation_id = created.id;
        state.session_reason = model::SessionReason::Started;
      } else {
        auto sessions = db->list_sessions((*conversation)->id);
        if (!sessions) return fail(store::store_error("read the chat", sessions.error().text));
        state.conversation_id = (*conversation)->id;
        state.session_reason =
            sessions->empty() ? model::SessionReason::Started : model::SessionReason::Reloaded;
      }
    }
    it = convs.emplace(workspace_id, std::move(state)).first;
  }
  // An agent that died is replaced here rather than when its Closed arrives: the turn it could
  // not finish may already have ended, and the next prompt must reach a live agent. The new
  // generation makes the dead engine's remaining events stale.
  // A turn still running is left to the dead engine's own end events, which finish it.
  if (it->second.engine && !it->second.running && it->second.engine->ended())
    it->second.engine.reset();
  if (!it->second.engine) spawn_locked(workspace_id, it->second);
  return &it->second;
}

void ChatManager::State::spawn_locked(const std::string& workspace_id, ConvState& state) {
  log(fmt::format("spawn engine ws={} cwd={}", workspace_id, state.cwd.string()));
  uint64_t generation = ++next_generation;
  // This engine's events are tagged with its generation on the engine's own thread as they go
  // into the one event inbox.
  engine::EventSender tx;
  tx.one = [out = inbox, generation](engine::EventSender::Event event) {
    out->send(TaggedEvent{.workspace_id = std::move(event.first),
                          .generation = generation,
                          .event = std::move(event.second)});
  };
  tx.many = [out = inbox, generation](std::vector<engine::EventSender::Event> events) {
    std::vector<TaggedEvent> tagged;
    tagged.reserve(events.size());
    for (auto& event : events) {
      tagged.push_back(TaggedEvent{.workspace_id = std::move(event.first),
                                   .generation = generation,
                                   .event = std::move(event.second)});
    }
    out->send_all(std::move(tagged));
  };
  state.engine.emplace(host.spawn_engine(workspace_id, state.cwd, std::move(tx)));
  state.generation = generation;
  state.ready = false;
  state.accepts_images.reset();
}

support::Status ChatManager::ensure(const std::string& workspace_id,
                                    const std::filesystem::path& folder) {
  std::lock_guard lock(m_state->convs_mutex);
  auto state = m_state->ensure_locked(workspace_id, folder);
  if (!state) return fail(std::move(state.error()));
  return {};
}

support::Status ChatManager::new_session(const std::string& workspace_id,
                                         const std::filesystem::path& folder,
                                         model::SessionReason reason) {
  State& in = *m_state;
  std::string notice = reason == model::SessionReason::Compacted
                           ? "Context compacted — new engine session (history kept)."
                       : reason == model::SessionReason::Cleared
                           ? "Engine restarted — new session (history kept)."
                           : "Engine restarted.";
  std::optional<std::string> conversation_id;
  std::optional<FinishedTurn> finished;
  {
    std::lock_guard lock(in.convs_mutex);
    if (auto it = in.convs.find(workspace_id); it != in.convs.end()) {
      ConvState& state = it->second;
      conversation_id = state.conversation_id;
      const std::string* model = first_value_of(state.config, "model");
      const std::string* effort = first_value_of(state.config, "thoughtLevel");
      state.pending_model = model ? std::optional(*model) : std::nullopt;
      state.pending_effort = effort ? std::optional(*effort) : std::nullopt;
      state.engine.reset();
      state.ready = false;
      // The cut-off turn ends as cancelled, so the page, the store and the supervisor all see
      // it end; its open permission requests are answered with none.
      finished = in.finish_locked(workspace_id, state, engine::StopKind::Cancelled{});
      state.session_reason = reason;
    }
  }
  if (finished) in.announce(workspace_id, *finished);
  if (conversation_id) {
    in.push_system(workspace_id, *conversation_id, model::SystemKind::Info, notice);
  }
  log(fmt::format("restart engine ws={} reason={}", workspace_id, log_name(reason)));
  if (auto ok = ensure(workspace_id, folder); !ok) return ok;
  events::emit_reset(in.app, workspace_id);
  return {};
}

void ChatManager::close(const std::string& workspace_id) {
  State& in = *m_state;
  std::optional<FinishedTurn> finished;
  std::optional<engine::EngineHandle> engine;
  {
    std::lock_guard lock(in.convs_mutex);
    auto it = in.convs.find(workspace_id);
    // Without an engine there is no turn running either (its close ended it).
    if (it == in.convs.end() || !it->second.engine) return;
    ConvState& state = it->second;
    // Ended as a new session ends it, so the page, the store and the supervisor all see the
    // turn end rather than one left streaming for ever.
    finished = in.finish_locked(workspace_id, state, engine::StopKind::Cancelled{});
    engine = std::move(state.engine);
    // With the state gone, every later event of this engine (its prompt task's turn end
    // included) finds no current generation and is dropped; a later ensure reloads the
    // conversation from chat.db under a new generation.
    in.convs.erase(it);
  }
  if (finished) in.announce(workspace_id, *finished);
  log(fmt::format("close engine ws={}", workspace_id));
  // Dropping the handle sends Shutdown and kills the agent's whole process group.
  engine.reset();
}

support::Status ChatManager::send_autofix(const std::string& workspace_id,
                                          const std::filesystem::path& folder,
                                          const std::string& display, const std::string& text) {
  return send(workspace_id, folder, display, text, {}, model::TurnOrigin::Autofix, std::nullopt,
              std::nullopt, std::nullopt);
}

support::Broadcast<TurnEvent>::Receiver ChatManager::subscribe_turns() {
  return m_state->turns_tx.subscribe();
}

}  // namespace chat::manager
