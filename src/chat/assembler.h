// Folds the agent's streamed session updates of one turn into the assistant entry's blocks, and
// maps the agent's session options to the chat's option records.
//
// A TurnAssembler lives for one turn and is used by one thread at a time (the chat manager calls
// it under its state lock); it holds no lock and does no input or output. Blocks are only appended
// or replaced in place, so an index it returns stays valid for its life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/model.h"
#include "engine/acp_schema.h"

namespace chat::assembler {

// Which block changed. With `appended`, the block at `index` grew by exactly that text.
struct BlockChange {
  std::optional<std::string> appended;
  size_t index = 0;
  bool operator==(const BlockChange&) const = default;
};

enum class ChunkKind { Message, Thought };

// Start and end of one tool call, milliseconds since the Unix epoch.
struct ToolTimes {
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
};

class TurnAssembler {
 public:
  using Clock = std::function<int64_t()>;

  TurnAssembler();  // the system clock, 0 before the epoch
  explicit TurnAssembler(Clock clock);

  // None when the update changes no block (plans, usage, commands, ...).
  std::optional<BlockChange> apply(const engine::acp::SessionUpdate& update);
  std::optional<BlockChange> apply_chunk(const engine::acp::ContentChunk& chunk, ChunkKind kind);
  // First-seen time and first-finished time of a call; later calls never move either.
  ToolTimes stamp(const std::string& call_id, engine::acp::ToolCallStatus status);

  const std::vector<model::Block>& blocks() const { return m_blocks; }

 private:
  size_t put_tool(const std::string& call_id, model::Block block);

  Clock m_clock;
  std::optional<size_t> m_last_text;
  std::optional<size_t> m_last_thought;
  std::vector<model::Block> m_blocks;
  std::map<std::string, size_t> m_text_by_message;
  std::map<std::string, size_t> m_thought_by_message;
  std::map<std::string, size_t> m_tool_index;
  std::map<std::string, engine::acp::ToolCall> m_tool_calls;
  std::map<std::string, ToolTimes> m_tool_times;
  uint64_t m_counter = 0;
};

// The chat's record of one tool call as it stands.
model::ToolBlock tool_block(const engine::acp::ToolCall& call, const ToolTimes& times);

std::vector<model::ConfigOption> map_config_options(
    const std::vector<engine::acp::SessionConfigOption>& options);

}  // namespace chat::assembler
