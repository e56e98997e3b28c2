// `ChatManager::State`: everything the chat manager holds behind its handle — the workspaces'
// chats in memory, chat.db, the entry writer, the event inbox and thread, the turn broadcast —
// and the work its source files share: workspaces and engines (manager.cpp), turns
// (manager_turns.cpp), session options (manager_options.cpp) and pages (manager_page.cpp).
// Not part of the service's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/conv_state.h"
#include "chat/entry_writer.h"
#include "chat/event_inbox.h"
#include "chat/events.h"
#include "chat/kept_entries.h"
#include "chat/manager.h"
#include "chat/model.h"
#include "chat/store.h"
#include "chat/store_errors.h"
#include "engine/engine.h"
#include "support/channel.h"

namespace chat::manager {

// The notice after an agent that did not stop in time was ended: the transcript keeps every
// message, the agent that answers the next one knows none of them.
inline constexpr std::string_view kAgentRestartedText =
    "The agent did not stop and was restarted. It does not remember the earlier messages of this "
    "chat.";

// Why a turn ended failed when Grovekeep was closed while it ran, or before chat.db took its
// answer (its stored status says only that it failed).
inline constexpr std::string_view kClosedDuringTurnText =
    "Grovekeep was closed while this turn ran.";
inline constexpr std::string_view kAnswerLostReason =
    "The end of this answer was lost: it could not be saved before Grovekeep was closed.";

struct ChatManager::State {
  State(const support::Emitter& app, support::Runtime& runtime, project::Registry& registry,
        ChatHost& host, ChatOptions options, std::unique_ptr<store::ChatDb> db);

  // --- workspaces and engines (manager.cpp) ---
  void event_loop();
  void handle_event(TaggedEvent tagged);
  // The inbox's direct handler: the streamed updates, handled now when `convs` is free.
  bool handle_now(std::vector<TaggedEvent>& updates);
  // With `convs` held: the workspace's state, created from chat.db when missing, with an engine.
  support::Result<ConvState*> ensure_locked(const std::string& workspace_id,
                                            const std::filesystem::path& folder);
  void spawn_locked(const std::string& workspace_id, ConvState& state);
  // The workspace's state when `generation` is its current engine's; `convs` held.
  ConvState* current(const std::string& workspace_id, uint64_t generation);
  // Stores and emits a system line; one chat.db refuses is kept (and shown) until it lands. A
  // line about a kept answer (`kept_answer`) is followed until that answer lands.
  void push_system(const std::string& workspace_id, const std::string& conversation_id,
                   model::SystemKind kind, const std::string& text,
                   std::optional<std::string> kept_answer = std::nullopt);
  // The writer's store: rewrites the entry, keeping it when chat.db refuses it.
  void write_entry(const std::string& workspace_id, const model::Entry& entry);
  // Writes again what chat.db refused; whether anything is still kept. Takes `db_mutex`.
  bool land_kept();
  // Tells the person, in the transcript and in a notice, that an answer of the workspace is not
  // saved and why. Takes `convs`, then `db_mutex`: called with neither held.
  void tell_unsaved(const std::string& workspace_id, const std::string& answer_id,
                    const store::WriteFailure& failure);
  // With `db_mutex` held: rewrites the lines whose kept answers have all landed to say they were
  // saved, and returns them for `announce_saved`.
  std::vector<KeptEntries::Notice> resolve_saved_locked();
  // Tells the page of those lines: the line itself, and "chat:saved" for the notice.
  void announce_saved(const std::vector<KeptEntries::Notice>& saved);
  void publish(const std::string& workspace_id, model::TurnOrigin origin, model::TurnStatus status);
  int64_t now() const;

  // --- turns (manager_turns.cpp) ---
  void on_update(const std::string& workspace_id, uint64_t generation,
                 const engine::acp::SessionUpdate& update);
  void on_update_locked(const std::string& workspace_id, uint64_t generation,
                        const engine::acp::SessionUpdate& update);
  void on_permission(const std::string& workspace_id, uint64_t generation,
                     engine::EngineEvent::Permission permission);
  // The agent withdrew the request: it leaves the page and the open page's list.
  void on_permission_withdrawn(const std::string& workspace_id, uint64_t generation,
                               const std::string& request_id);
  // Ends the running turn of the current engine with `stop`.
  void finish_turn(const std::string& workspace_id, uint64_t generation,
                   const engine::StopKind& stop);
  // The cancel of the turn `entry_id` had no effect in time: ends the turn and its engine, and
  // tells the person that the next message goes to an agent without the earlier ones.
  void give_up_turn(const std::string& workspace_id, uint64_t generation,
                    const std::string& entry_id);
  // With `convs` held: takes the running turn out, writes its final entry and cancels its open
  // permission requests; none without a running turn.
  std::optional<FinishedTurn> finish_locked(const std::string& workspace_id, ConvState& state,
                                            const engine::StopKind& stop);
  // After `convs` is released: "chat:turn", the failure notice, the final TurnEvent.
  void announce(const std::string& workspace_id, const FinishedTurn& finished);

  // --- pages (manager_page.cpp) ---
  // Waits for chat.db to hold every finished turn of the workspace and returns with `convs` held:
  // what a page reads then is one instant of the chat.
  std::unique_lock<std::mutex> lock_for_page(const std::string& workspace_id);

  // --- session options (manager_options.cpp) ---
  void on_session_ready(const std::string& workspace_id, uint64_t generation,
                        engine::EngineEvent::SessionReady ready);
  void on_config_options(const std::string& workspace_id, uint64_t generation,
                         std::vector<model::ConfigOption> options);
  void apply_desired_effort(const std::string& workspace_id, ConvState& state);

  const support::Emitter& app;
  support::Runtime& runtime;  // its timers are the chat's waits
  project::Registry& registry;
  ChatHost& host;  // the engines and the default model
  ChatOptions options;

  // Lock order: convs_mutex, then db_mutex (or the registry's lock); the writer's lock is a leaf.
  std::mutex convs_mutex;
  ConvMap convs;  // guarded by convs_mutex

  std::mutex db_mutex;
  std::unique_ptr<store::ChatDb> db;  // guarded by db_mutex
  KeptEntries kept;                   // guarded by db_mutex
  bool db_closed = false;             // guarded by db_mutex; see ChatManager::close_store

  // Writes the running turns' entries; its requests may be made with `convs` held, and its
  // `flush` needs neither `convs` nor `db_mutex` held. Declared after `db`, which it writes.
  EntryWriter writer;

  // Shared with the engines' event senders and the cancel reminders, which may outlive the
  // manager: once it is closed, what they send is dropped.
  std::shared_ptr<EventInbox> inbox = std::make_shared<EventInbox>();
  support::Broadcast<TurnEvent> turns_tx{256};
  std::atomic<uint64_t> next_generation{0};
  std::thread event_thread;
};

// Log names: "User", "Autofix", ...; "Started", "Compacted", ...
std::string_view log_name(model::TurnOrigin origin);
std::string_view log_name(model::SessionReason reason);

}  // namespace chat::manager
