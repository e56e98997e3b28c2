// The chat manager's state, shared by its three source files (workspaces and engines, turns,
// session options). Not part of the service's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/assembler.h"
#include "chat/events.h"
#include "chat/manager.h"
#include "chat/model.h"
#include "chat/store.h"
#include "engine/engine.h"
#include "support/channel.h"

namespace chat::manager {

struct RunningTurn {
  std::string entry_id;
  int64_t seq = 0;
  int64_t started_at = 0;
  model::TurnOrigin origin = model::TurnOrigin::User;
  bool streaming = false;
  std::optional<int64_t> last_persist;  // monotonic ms of the last streaming write
};

struct ConvState {
  assembler::TurnAssembler assembler;
  std::string conversation_id;
  std::filesystem::path cwd;
  std::vector<model::ConfigOption> config;
  std::vector<events::CommandInfo> commands;
  std::optional<RunningTurn> running;
  std::optional<std::string> pending_model;
  std::optional<std::string> pending_effort;
  std::map<std::string, engine::PermissionReply::Sender> pending_permissions;
  std::optional<engine::EngineHandle> engine;
  uint64_t generation = 0;  // of `engine`, or of the engine it last had
  bool ready = false;
  model::SessionReason session_reason = model::SessionReason::Started;
};

// An engine event tagged with its engine's generation; no event tells the event thread to stop,
// unless it is the reminder of a cancel that went unanswered.
struct TaggedEvent {
  std::string workspace_id;
  uint64_t generation = 0;
  std::optional<engine::EngineEvent> event;
  std::optional<std::string> overdue_cancel;  // the entry id of the turn that was cancelled
};
using TaggedQueue = support::Unbounded<TaggedEvent>;

// What is left to announce of a turn that ended, once `convs` is released.
struct FinishedTurn {
  std::string conversation_id;
  int64_t seq = 0;
  model::TurnOrigin origin = model::TurnOrigin::User;
  model::TurnStatus status = model::TurnStatus::Completed;
  model::CollapseSummary summary;
  int64_t ended_at = 0;
  std::optional<std::string> error;
};

using ConvMap = std::map<std::string, ConvState>;

struct ChatManager::Inner {
  Inner(const support::Emitter& app, project::Registry& registry, ChatOptions options,
        std::unique_ptr<store::ChatDb> db);

  // --- workspaces and engines (manager.cpp) ---
  void event_loop(TaggedQueue::Receiver events);
  void handle_event(TaggedEvent tagged);
  // With `convs` held: the workspace's state, created from chat.db when missing, with an engine.
  support::Result<ConvState*> ensure_locked(const std::string& workspace_id,
                                            const std::filesystem::path& folder);
  void spawn_locked(const std::string& workspace_id, ConvState& state);
  // The workspace's state when `generation` is its current engine's; `convs` held.
  ConvState* current(const std::string& workspace_id, uint64_t generation);
  void push_system(const std::string& workspace_id, const std::string& conversation_id,
                   model::SystemKind kind, const std::string& text);
  void publish(const std::string& workspace_id, model::TurnOrigin origin, model::TurnStatus status);
  int64_t now() const;

  // --- turns (manager_turns.cpp) ---
  void on_update(const std::string& workspace_id, uint64_t generation,
                 const engine::acp::SessionUpdate& update);
  void on_permission(const std::string& workspace_id, uint64_t generation,
                     engine::EngineEvent::Permission permission);
  // Ends the running turn of the current engine with `stop`.
  void finish_turn(const std::string& workspace_id, uint64_t generation,
                   const engine::StopKind& stop);
  // The cancel of the turn `entry_id` had no effect in time: ends the turn and its engine.
  void give_up_turn(const std::string& workspace_id, uint64_t generation,
                    const std::string& entry_id);
  // With `convs` held: takes the running turn out, writes its final entry and cancels its open
  // permission requests; none without a running turn.
  std::optional<FinishedTurn> finish_locked(const std::string& workspace_id, ConvState& state,
                                            const engine::StopKind& stop);
  // After `convs` is released: "chat:turn", the failure notice, the final TurnEvent.
  void announce(const std::string& workspace_id, const FinishedTurn& finished);
  void write_entry(const std::string& workspace_id, const model::Entry& entry);

  // --- session options (manager_options.cpp) ---
  void on_session_ready(const std::string& workspace_id, uint64_t generation,
                        engine::EngineEvent::SessionReady ready);
  void on_config_options(const std::string& workspace_id, uint64_t generation,
                         std::vector<model::ConfigOption> options);
  void apply_desired_effort(const std::string& workspace_id, ConvState& state);

  const support::Emitter& app;
  project::Registry& registry;
  ChatOptions options;

  // Lock order: convs_mutex, then db_mutex (or the registry's lock).
  std::mutex convs_mutex;
  ConvMap convs;  // guarded by convs_mutex

  std::mutex db_mutex;
  std::unique_ptr<store::ChatDb> db;  // guarded by db_mutex

  TaggedQueue::Sender events_tx;
  support::Broadcast<TurnEvent> turns_tx{256};
  std::atomic<uint64_t> next_generation{0};
  std::thread event_thread;
};

// Log names: "User", "Autofix", ...; "Started", "Compacted", ...
std::string_view log_name(model::TurnOrigin origin);
std::string_view log_name(model::SessionReason reason);

}  // namespace chat::manager
