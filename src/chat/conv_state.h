// `ConvState`: what the chat manager holds in memory of one workspace's chat — its conversation,
// its engine and that engine's generation, the session options, the running turn and the
// permission requests the agent waits on. Guarded by the manager's `convs` lock (see
// manager_state.h); not part of the service's interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/assembler.h"
#include "chat/events.h"
#include "chat/model.h"
#include "engine/engine.h"
#include "support/protected.h"
#include "support/runtime.h"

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
  // The reminder of a cancelled turn that has not ended (`cancel_grace`); it goes with the turn.
  support::OwnedTimer overdue;
  // The entry's revision: how many changes (block changes and permission requests) the turn has
  // announced. A page given the entry at revision N applies the announced changes after N.
  int64_t rev = 0;
};

// A permission request the agent waits on, with what the page is told of it.
struct PendingPermission {
  events::PermissionRequest request;
  engine::PermissionReply::Sender reply;
};

// The answers to the open permission requests of a stopped turn, held until the cancel has gone
// out ahead of them, and sent by whoever comes first: that delay or the turn's end, so that no
// next message reaches the agent before them.
using HeldAnswers = support::Protected<std::vector<engine::PermissionReply::Sender>>;

inline void send_held_answers(HeldAnswers& held) {
  auto replies = held.with_locked([](auto& senders) { return std::exchange(senders, {}); });
  for (auto& reply : replies) std::move(reply).send(std::nullopt);
}

struct ConvState {
  assembler::TurnAssembler assembler;
  std::string conversation_id;
  std::filesystem::path cwd;
  std::vector<model::ConfigOption> config;
  std::vector<events::CommandInfo> commands;
  std::optional<RunningTurn> running;
  std::optional<std::string> pending_model;
  std::optional<std::string> pending_effort;
  // The stored model the agent did not offer, once the chat has said so.
  std::optional<std::string> told_missing_model;
  std::vector<PendingPermission> pending_permissions;  // in arrival order, each request id once
  std::shared_ptr<HeldAnswers> held_answers;            // of the stopped turn, if any
  std::optional<engine::EngineHandle> engine;
  uint64_t generation = 0;  // of `engine`, or of the engine it last had
  bool ready = false;
  // What the current engine's agent declared; none until its session is ready.
  std::optional<bool> accepts_images;
  model::SessionReason session_reason = model::SessionReason::Started;
};

using ConvMap = std::map<std::string, ConvState>;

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

// The assistant entry of a running turn with these blocks.
model::AssistantEntry assistant_entry(const RunningTurn& turn, model::TurnStatus status,
                                      std::vector<model::Block> blocks,
                                      std::optional<int64_t> ended_at);

// With `convs` held: the running turn's entry as it stands in memory; none without one.
std::optional<model::AssistantEntry> running_entry(const ConvState& state);

}  // namespace chat::manager
