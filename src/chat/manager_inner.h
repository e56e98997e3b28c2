// The chat manager's state, shared by its source files (workspaces and engines, turns, session
// options, the entry writer). Not part of the service's interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "chat/assembler.h"
#include "chat/event_inbox.h"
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
  bool handed_to_writer = false;        // the writer has its own copy of the entry
  bool cancelled = false;               // abort asked the agent to stop it; the reminder runs
  // The entry's revision: how many changes (block changes and permission requests) the turn has
  // announced. A page given the entry at revision N applies the announced changes after N.
  int64_t rev = 0;
};

// A permission request the agent waits on, with what the page is told of it.
struct PendingPermission {
  events::PermissionRequest request;
  engine::PermissionReply::Sender reply;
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
  std::vector<PendingPermission> pending_permissions;  // in arrival order, each request id once
  std::optional<engine::EngineHandle> engine;
  uint64_t generation = 0;  // of `engine`, or of the engine it last had
  bool ready = false;
  // What the current engine's agent declared; none until its session is ready.
  std::optional<bool> accepts_images;
  model::SessionReason session_reason = model::SessionReason::Started;
};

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

// The notice after an agent that did not stop in time was ended: the transcript keeps every
// message, the agent that answers the next one knows none of them.
inline constexpr std::string_view kAgentRestartedText =
    "The agent did not stop and was restarted. It does not remember the earlier messages of this "
    "chat.";

struct ChatManager::Inner {
  Inner(const support::Emitter& app, project::Registry& registry, ChatOptions options,
        std::unique_ptr<store::ChatDb> db);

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
  // Waits for chat.db to hold every finished turn of the workspace and returns with `convs` held:
  // what a page reads then is one instant of the chat.
  std::unique_lock<std::mutex> lock_for_page(const std::string& workspace_id);
  // With `convs` held: the running turn's entry as it stands in memory; none without one.
  static std::optional<model::AssistantEntry> running_entry(const ConvState& state);
  void push_system(const std::string& workspace_id, const std::string& conversation_id,
                   model::SystemKind kind, const std::string& text);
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

  // --- the entry writer (manager_writer.cpp) ---
  // The writer thread keeps its own copy of each running turn's entry, fed with the changes the
  // event thread makes (a piece of text, one block), so neither thread copies a long answer for a
  // write and no caller waits for chat.db. Requests are handled in order; a write request that
  // has a later one for the same entry behind it when the writer gets to it is dropped, so writes
  // that pile up while one runs collapse into one write of the newest requested state. All take
  // only the writes lock (may be called with `convs` held).
  void write_begin(const std::string& workspace_id, const model::AssistantEntry& entry);
  void write_change(const std::string& workspace_id, const std::string& entry_id,
                    const assembler::BlockChange& change, const model::Block& block);
  void write_now(const std::string& workspace_id, const std::string& entry_id);
  void write_final(const std::string& workspace_id, model::AssistantEntry entry);
  // Returns once every request made before the call is in chat.db. Takes no lock but the writes
  // lock, so it must be called with neither `convs` nor `db` held.
  void flush_writes();
  // Whether a finished turn's entry of the workspace is still on its way to chat.db. Takes only the
  // writes lock.
  bool final_unwritten(const std::string& workspace_id);
  void writer_loop();
  void stop_writer();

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

  struct WriteBegin {
    model::AssistantEntry entry;
  };
  struct WriteChange {
    size_t index = 0;
    std::optional<std::string> appended;  // else `block` replaces (or adds) the block
    std::optional<model::Block> block;
  };
  struct WriteNow {};
  struct WriteFinal {
    model::AssistantEntry entry;
  };
  struct WriteBarrier {
    std::shared_ptr<std::promise<void>> reached;
  };
  struct WriteItem {
    std::string workspace_id;
    std::string entry_id;
    std::variant<WriteBegin, WriteChange, WriteNow, WriteFinal, WriteBarrier> what;
  };
  void push_write(WriteItem item);

  // A leaf lock: nothing else is taken while it is held.
  std::mutex writes_mutex;
  std::condition_variable writes_changed;
  std::deque<WriteItem> write_queue;  // guarded by writes_mutex
  bool writes_stopping = false;       // guarded by writes_mutex
  bool write_asked = false;           // guarded by writes_mutex; the queue holds more than changes
  bool writer_busy = false;           // guarded by writes_mutex; a batch is being written
  std::map<std::string, int> finals_unwritten;  // guarded by writes_mutex; per workspace id
  std::thread writer_thread;          // owns the turns' copies (see manager_writer.cpp)

  // Shared with the engines' event senders and the cancel reminders, which may outlive the
  // manager: once it is closed, what they send is dropped.
  std::shared_ptr<EventInbox> inbox = std::make_shared<EventInbox>();
  support::Broadcast<TurnEvent> turns_tx{256};
  std::atomic<uint64_t> next_generation{0};
  std::thread event_thread;
};

// The assistant entry of a running turn with these blocks.
model::AssistantEntry assistant_entry(const RunningTurn& turn, model::TurnStatus status,
                                      std::vector<model::Block> blocks,
                                      std::optional<int64_t> ended_at);

// Log names: "User", "Autofix", ...; "Started", "Compacted", ...
std::string_view log_name(model::TurnOrigin origin);
std::string_view log_name(model::SessionReason reason);

}  // namespace chat::manager
