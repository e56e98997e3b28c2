// The ten events through which the chat tells the page what changed. Each payload is one
// compact JSON object whose first key is "workspaceId", so a listener can filter before reading
// the rest; every key is always present, an absent value as null.
//
// The emit functions hold no state and may be called from any thread. Emitting never fails the
// caller: the emitter drops what it cannot deliver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "chat/model.h"
#include "support/emitter.h"
#include "support/json/json.h"
#include "support/json/record.h"

namespace chat::events {

// One choice of a permission request, as the engine reports it.
struct PermChoiceDto {
  std::string option_id;
  std::string name;
  std::string kind;  // "allowOnce", "allowAlways", "rejectOnce", "rejectAlways"
  bool operator==(const PermChoiceDto&) const = default;
};

constexpr auto json_fields(std::type_identity<PermChoiceDto>) {
  return support::record<PermChoiceDto>("struct PermChoiceDto")
      .member("optionId", &PermChoiceDto::option_id)
      .member("name", &PermChoiceDto::name)
      .member("kind", &PermChoiceDto::kind);
}

// A slash command the agent offers.
struct CommandInfo {
  std::string name;
  std::string description;
  bool operator==(const CommandInfo&) const = default;
};

constexpr auto json_fields(std::type_identity<CommandInfo>) {
  return support::record<CommandInfo>("struct CommandInfo")
      .member("name", &CommandInfo::name)
      .member("description", &CommandInfo::description);
}

// One item of the agent's task list.
struct Todo {
  std::string content;
  std::string status;    // "pending", "in_progress", "completed", or a tool's own text
  std::string priority;  // "high", "medium", "low", or a tool's own text
  bool operator==(const Todo&) const = default;
};

constexpr auto json_fields(std::type_identity<Todo>) {
  return support::record<Todo>("struct Todo")
      .member("content", &Todo::content)
      .member("status", &Todo::status)
      .member("priority", &Todo::priority);
}

// An open permission request of a running turn, as "chat:permission" carries it.
struct PermissionRequest {
  int64_t entry_seq = 0;
  std::string request_id;
  std::string tool_call_id;
  std::optional<std::string> title;
  std::vector<PermChoiceDto> options;
  int64_t rev = 0;  // the turn's revision that raised it (see emit_block)
  bool operator==(const PermissionRequest&) const = default;
};

// As "chat:permission" carries it, after the workspace's id.
constexpr auto json_fields(std::type_identity<PermissionRequest>) {
  return support::record<PermissionRequest>("struct PermissionRequest")
      .member("entrySeq", &PermissionRequest::entry_seq)
      .member("requestId", &PermissionRequest::request_id)
      .member("toolCallId", &PermissionRequest::tool_call_id)
      .member("title", &PermissionRequest::title)
      .member("options", &PermissionRequest::options)
      .member("rev", &PermissionRequest::rev);
}

using support::to_json;

// "chat:entry"
void emit_entry(const support::Emitter& app, const std::string& workspace_id,
                const model::Entry& entry);
// "chat:block": with `text_append` (a streamed piece of a text or reasoning block), the block is
// sent with an empty text and the piece travels beside it; otherwise the whole block is sent.
// `rev` numbers the running turn's changes to its entry (blocks and permission requests) from 1,
// so that a page that read the entry at revision N applies exactly the changes after N.
void emit_block(const support::Emitter& app, const std::string& workspace_id, int64_t entry_seq,
                const model::Block& block, const std::optional<std::string>& text_append,
                int64_t rev);
// "chat:turn"
void emit_turn(const support::Emitter& app, const std::string& workspace_id, int64_t entry_seq,
               model::TurnStatus status, const model::CollapseSummary& summary,
               const std::optional<model::Usage>& usage, std::optional<int64_t> ended_at);
// The "chat:permission" payload; chat_open lists the open requests in the same form.
support::Json permission_payload(const std::string& workspace_id, const PermissionRequest& request);
// "chat:permission"
void emit_permission(const support::Emitter& app, const std::string& workspace_id,
                     const PermissionRequest& request);
// "chat:permission" for a request the agent withdrew: its payload with "withdrawn": true last; the
// page drops the request's card.
void emit_permission_withdrawn(const support::Emitter& app, const std::string& workspace_id,
                               const PermissionRequest& request);
// "chat:config"
void emit_config(const support::Emitter& app, const std::string& workspace_id,
                 const std::vector<model::ConfigOption>& options);
// "chat:reset"
void emit_reset(const support::Emitter& app, const std::string& workspace_id);
// "chat:context"
void emit_context(const support::Emitter& app, const std::string& workspace_id, uint64_t used,
                  uint64_t max);
// "chat:commands"
void emit_commands(const support::Emitter& app, const std::string& workspace_id,
                   const std::vector<CommandInfo>& commands);
// "workspace:todos"
void emit_todos(const support::Emitter& app, const std::string& workspace_id,
                const std::vector<Todo>& todos);
// "chat:unsaved": an answer of the workspace is kept in memory because chat.db refused it;
// `text` is the system line that says so and why. Sent once until all of them are stored.
void emit_unsaved(const support::Emitter& app, const std::string& workspace_id,
                  const std::string& text);
// "chat:saved": what was told by "chat:unsaved" has landed in chat.db; `text` is what the line
// says now ("The answer was saved.").
void emit_saved(const support::Emitter& app, const std::string& workspace_id,
                const std::string& text);

}  // namespace chat::events
