// The chat manager's construction, start-up repair, event thread, workspaces, engines, pages of
// history and new sessions.
#include "chat/manager.h"

#include <fmt/format.h>

#include <chrono>

#include "chat/manager_inner.h"
#include "chat/summary.h"
#include "engine/acp_engine.h"
#include "engine/opencode_config.h"
#include "support/clock.h"
#include "support/emit_burst.h"
#include "support/log.h"
#include "support/ulid.h"

namespace chat::manager {

using support::fail;
using support::Json;

namespace {

void log(const std::string& message) { logx::log("chat", message); }

// Sets every turn that an earlier run left queued, streaming or awaiting permission to failed.
// A row that cannot be read or rewritten is logged and passed over, so one damaged row never
// keeps the rows after it unrepaired.
void repair_interrupted_turns(store::ChatDb& db) {
  auto rows = db.interrupted_turns();
  if (!rows) {
    log("repair of interrupted turns failed: " + rows.error());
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
  if (!options.spawn_engine) {
    options.spawn_engine = [](const std::string& ws, const std::filesystem::path& folder,
                              engine::EventSender events) {
      return engine::acp::spawn_engine(ws, folder, std::move(events));
    };
  }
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
  if (!options.default_model) {
    options.default_model = [] { return config::get_default_model(config::global_dir()); };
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

namespace {

Json running_json(const std::optional<RunningRev>& running) {
  if (!running) return Json(nullptr);
  Json j = Json::object();
  j["entrySeq"] = running->entry_seq;
  j["rev"] = running->rev;
  return j;
}

// How often a page read waits again for a turn that ended between its wait and its lock.
constexpr int kPageReadAttempts = 8;

}  // namespace

Json to_json(const ChatSnapshot& snapshot) {
  Json j = Json::object();
  j["conversationId"] = snapshot.conversation_id;
  Json entries = Json::array();
  for (const auto& entry : snapshot.entries) entries.push_back(model::to_json(entry));
  j["entries"] = std::move(entries);
  j["headSeq"] = snapshot.head_seq;
  j["hasMore"] = snapshot.has_more;
  j["config"] = model::to_json(snapshot.config);
  j["commands"] = events::to_json(snapshot.commands);
  Json pending = Json::array();
  for (const auto& request : snapshot.pending_permissions) {
    pending.push_back(events::permission_payload(snapshot.workspace_id, request));
  }
  j["pendingPermissions"] = std::move(pending);
  j["running"] = running_json(snapshot.running);
  return j;
}

// --- construction and the event thread ---------------------------------------------------------

ChatManager::Inner::Inner(const support::Emitter& app, project::Registry& registry,
                          ChatOptions options, std::unique_ptr<store::ChatDb> db)
    : app(app), registry(registry), options(std::move(options)), db(std::move(db)) {}

support::Result<std::unique_ptr<ChatManager>> ChatManager::open(
    const std::filesystem::path& db_path, const support::Emitter& app, project::Registry& registry,
    ChatOptions options) {
  auto db = store::ChatDb::open(db_path);
  if (!db) return fail(std::move(db.error()));
  repair_interrupted_turns(**db);

  auto inner =
      std::make_unique<Inner>(app, registry, with_defaults(std::move(options)), std::move(*db));
  Inner* raw = inner.get();
  inner->writer_thread = std::thread([raw] { raw->writer_loop(); });
  inner->inbox->set_direct(
      [raw](std::vector<TaggedEvent>& updates) { return raw->handle_now(updates); });
  inner->event_thread = std::thread([raw] { raw->event_loop(); });
  return std::unique_ptr<ChatManager>(new ChatManager(std::move(inner)));
}

ChatManager::ChatManager(std::unique_ptr<Inner> inner) : m_inner(std::move(inner)) {}

ChatManager::~ChatManager() {
  m_inner->inbox->send(TaggedEvent{});
  if (m_inner->event_thread.joinable()) m_inner->event_thread.join();
  // From here on no reader handles an update here.
  m_inner->inbox->close();
  // Every requested write reaches chat.db before the database closes.
  m_inner->stop_writer();
  ConvMap states;
  {
    std::lock_guard lock(m_inner->convs_mutex);
    states.swap(m_inner->convs);
  }
  // Dropping the states shuts their engines down and cancels open permission requests.
}

void ChatManager::Inner::event_loop() {
  for (;;) {
    std::deque<TaggedEvent> taken = inbox->take();
    for (auto& tagged : taken) {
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

bool ChatManager::Inner::handle_now(std::vector<TaggedEvent>& updates) {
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

void ChatManager::Inner::handle_event(TaggedEvent tagged) {
  const std::string& ws = tagged.workspace_id;
  uint64_t gen = tagged.generation;
  engine::EngineEvent& event = *tagged.event;
  if (auto* update = event.get_if<engine::EngineEvent::Update>()) {
    if (update->update) on_update(ws, gen, *update->update);
  } else if (auto* ready = event.get_if<engine::EngineEvent::SessionReady>()) {
    on_session_ready(ws, gen, std::move(*ready));
  } else if (auto* options = event.get_if<engine::EngineEvent::ConfigOptions>()) {
    on_config_options(ws, gen, std::move(options->options));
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

ConvState* ChatManager::Inner::current(const std::string& workspace_id, uint64_t generation) {
  auto it = convs.find(workspace_id);
  if (it == convs.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

int64_t ChatManager::Inner::now() const { return options.now_ms(); }

void ChatManager::Inner::publish(const std::string& workspace_id, model::TurnOrigin origin,
                                 model::TurnStatus status) {
  turns_tx.send(TurnEvent{.workspace_id = workspace_id, .origin = origin, .status = status});
}

void ChatManager::Inner::push_system(const std::string& workspace_id,
                                     const std::string& conversation_id, model::SystemKind kind,
                                     const std::string& text) {
  model::SystemEntry entry{
      .entry_id = support::new_ulid(), .kind = kind, .text = text, .created_at = now()};
  {
    std::lock_guard lock(db_mutex);
    auto seq = db->insert_entry(conversation_id, entry);
    if (seq) {
      entry.seq = *seq;
    } else {
      log(fmt::format("store notice ERR ws={}: {}", workspace_id, seq.error()));
    }
  }
  events::emit_entry(app, workspace_id, entry);
}

// --- workspaces and engines --------------------------------------------------------------------

support::Result<ConvState*> ChatManager::Inner::ensure_locked(const std::string& workspace_id,
                                                              const std::filesystem::path& folder) {
  auto it = convs.find(workspace_id);
  if (it == convs.end()) {
    ConvState state;
    state.assembler = assembler::TurnAssembler(options.now_ms);
    state.cwd = folder;
    {
      std::lock_guard lock(db_mutex);
      auto conversation = db->get_conversation(workspace_id);
      if (!conversation) return fail(std::move(conversation.error()));
      if (!*conversation) {
        model::Conversation created{
            .id = support::new_ulid(), .workspace_id = workspace_id, .created_at = now()};
        if (auto ok = db->create_conversation(created); !ok) return fail(std::move(ok.error()));
        state.conversation_id = created.id;
        state.session_reason = model::SessionReason::Started;
      } else {
        auto sessions = db->list_sessions((*conversation)->id);
        if (!sessions) return fail(std::move(sessions.error()));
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

void ChatManager::Inner::spawn_locked(const std::string& workspace_id, ConvState& state) {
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
  state.engine.emplace(options.spawn_engine(workspace_id, state.cwd, std::move(tx)));
  state.generation = generation;
  state.ready = false;
  state.accepts_images.reset();
}

std::unique_lock<std::mutex> ChatManager::Inner::lock_for_page(const std::string& workspace_id) {
  for (int attempt = 1;; ++attempt) {
    // What was asked to be written is in chat.db before the page is read.
    flush_writes();
    std::unique_lock lock(convs_mutex);
    // A turn that ended since the wait has its final entry still on the way; with `convs` held
    // no other turn can end, so one more wait settles it.
    if (!final_unwritten(workspace_id) || attempt == kPageReadAttempts) return lock;
  }
}

std::optional<model::AssistantEntry> ChatManager::Inner::running_entry(const ConvState& state) {
  if (!state.running) return std::nullopt;
  const RunningTurn& turn = *state.running;
  return assistant_entry(turn,
                         turn.streaming ? model::TurnStatus::Streaming : model::TurnStatus::Queued,
                         state.assembler.blocks(), std::nullopt);
}

support::Status ChatManager::ensure(const std::string& workspace_id,
                                    const std::filesystem::path& folder) {
  std::lock_guard lock(m_inner->convs_mutex);
  auto state = m_inner->ensure_locked(workspace_id, folder);
  if (!state) return fail(std::move(state.error()));
  return {};
}

support::Result<ChatSnapshot> ChatManager::snapshot(const std::string& workspace_id,
                                                    std::optional<int64_t> before_seq,
                                                    int64_t limit) {
  Inner& in = *m_inner;
  std::unique_lock convs_lock = in.lock_for_page(workspace_id);
  std::lock_guard db_lock(in.db_mutex);
  auto conversation = in.db->get_conversation(workspace_id);
  if (!conversation) return fail(std::move(conversation.error()));
  ChatSnapshot out{.workspace_id = workspace_id};
  if (!*conversation) return out;
  const std::string& id = (*conversation)->id;
  out.conversation_id = id;

  auto page = before_seq ? in.db->query_entries(store::kPageBefore, {id, *before_seq, limit})
                         : in.db->query_entries(store::kPageNewest, {id, limit});
  if (!page) return fail(std::move(page.error()));
  out.entries = std::move(*page);

  auto head = in.db->head_seq(id);
  if (!head) return fail(std::move(head.error()));
  out.head_seq = *head;

  if (!out.entries.empty()) {
    int64_t oldest = std::visit([](const auto& e) { return e.seq; }, out.entries.front());
    out.has_more = in.db->has_entry_before(id, oldest).value_or(false);
  }

  if (auto it = in.convs.find(workspace_id); it != in.convs.end()) {
    const ConvState& state = it->second;
    out.config = state.config;
    out.commands = state.commands;
    for (const auto& pending : state.pending_permissions) {
      out.pending_permissions.push_back(pending.request);
    }
    if (auto running = in.running_entry(state)) {
      out.running = RunningRev{.entry_seq = running->seq, .rev = state.running->rev};
      for (auto& entry : out.entries) {
        if (std::visit([](const auto& e) { return e.seq; }, entry) == running->seq) {
          entry = std::move(*running);
        }
      }
    }
  }
  return out;
}

support::Result<support::Json> ChatManager::page_json(const std::string& workspace_id,
                                                      std::optional<int64_t> before_seq,
                                                      int64_t limit) {
  Inner& in = *m_inner;
  std::unique_lock convs_lock = in.lock_for_page(workspace_id);
  std::lock_guard db_lock(in.db_mutex);
  // An open workspace knows its conversation; only a closed one is looked up.
  auto state = in.convs.find(workspace_id);
  std::string id;
  if (state != in.convs.end() && !state->second.conversation_id.empty()) {
    id = state->second.conversation_id;
  } else {
    auto conversation = in.db->get_conversation(workspace_id);
    if (!conversation) return fail(std::move(conversation.error()));
    if (!*conversation) return to_json(ChatSnapshot{.workspace_id = workspace_id});
    id = (*conversation)->id;
  }
  const ConvState* conv = state != in.convs.end() ? &state->second : nullptr;
  // The running turn's entry from memory: chat.db holds it only as of its last streaming write.
  std::optional<store::ChatDb::EntryText> running_text;
  std::optional<RunningRev> running;
  if (conv != nullptr) {
    if (auto entry = in.running_entry(*conv)) {
      running = RunningRev{.entry_seq = entry->seq, .rev = conv->running->rev};
      running_text = store::ChatDb::EntryText{.seq = entry->seq,
                                              .text = model::to_json_text(model::Entry(*entry))};
    }
  }

  // Written as text in one piece, the stored entries copied in: the page is sent as it is.
  std::string text = "{\"conversationId\":";
  support::append_string(text, id);
  text += ",\"entries\":";
  // One row past the page tells whether there are older ones.
  const size_t take = limit > 0 ? static_cast<size_t>(limit) : 0;
  const store::ChatDb::EntryText* instead = running_text ? &*running_text : nullptr;
  auto rows = before_seq ? in.db->append_entry_texts(text, store::kPageBefore,
                                                     {id, *before_seq, limit + 1}, take, instead)
                         : in.db->append_entry_texts(text, store::kPageNewest, {id, limit + 1},
                                                     take, instead);
  if (!rows) return fail(std::move(rows.error()));
  auto head = in.db->head_seq(id);
  if (!head) return fail(std::move(head.error()));
  const bool has_more = !rows->seqs.empty() && rows->more;
  text += ",\"headSeq\":";
  text += std::to_string(*head);
  text += has_more ? ",\"hasMore\":true" : ",\"hasMore\":false";
  text += ",\"config\":";
  support::append_compact(text, model::to_json(conv != nullptr
                                                   ? conv->config
                                                   : std::vector<model::ConfigOption>{}));
  text += ",\"commands\":";
  support::append_compact(text, events::to_json(conv != nullptr
                                                    ? conv->commands
                                                    : std::vector<events::CommandInfo>{}));
  text += ",\"pendingPermissions\":";
  Json pending = Json::array();
  if (conv != nullptr) {
    for (const auto& p : conv->pending_permissions) {
      pending.push_back(events::permission_payload(workspace_id, p.request));
    }
  }
  support::append_compact(text, pending);
  text += ",\"running\":";
  support::append_compact(text, running_json(running));
  text += '}';
  return support::raw_json(text);
}

support::Status ChatManager::new_session(const std::string& workspace_id,
                                         const std::filesystem::path& folder,
                                         model::SessionReason reason) {
  Inner& in = *m_inner;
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
  Inner& in = *m_inner;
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

support::Broadcast<TurnEvent>::Receiver ChatManager::subscribe_turns() {
  return m_inner->turns_tx.subscribe();
}

}  // namespace chat::manager
