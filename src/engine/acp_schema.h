// The Agent Client Protocol (version 1) records this client reads from the agent: session
// updates, content blocks, tool calls, permission requests and session configuration options.
// Field names follow the protocol's schema; only what the engine and the chat read is kept,
// everything else (annotations, "_meta") is skipped when parsing.
//
// Parsing reads what agents send as the protocol's reference does: an unknown tool kind or status
// is read as its default ("other", pending), a line that is no line number is left out, and an
// unreadable item of a list that agents extend (tool call content and locations, plan entries,
// commands, session options, grouped option values) is skipped with the rest kept, so one field of
// a newer or sloppier agent never hides a whole step. What has no default (a missing tool call id,
// an unknown update or content kind, a permission option kind) fails the message, which the
// connection then logs and skips. All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/json.h"
#include "support/result.h"

namespace engine::acp {

using support::Json;

// --- content blocks --------------------------------------------------------------------------

struct TextContent {
  std::string text;
  bool operator==(const TextContent&) const = default;
};
struct ImageContent {
  std::string data;  // base64
  std::string mime_type;
  std::optional<std::string> uri;
  bool operator==(const ImageContent&) const = default;
};
struct AudioContent {
  std::string data;
  std::string mime_type;
  bool operator==(const AudioContent&) const = default;
};
// A link to a resource the agent can read; kept whole because nothing here reads into it.
struct ResourceLinkContent {
  Json raw;
  bool operator==(const ResourceLinkContent&) const = default;
};
struct EmbeddedResourceContent {
  Json raw;
  bool operator==(const EmbeddedResourceContent&) const = default;
};
using ContentBlock = std::variant<TextContent, ImageContent, AudioContent, ResourceLinkContent,
                                  EmbeddedResourceContent>;

// --- tool calls -------------------------------------------------------------------------------

enum class ToolKind { Read, Edit, Delete, Move, Search, Execute, Think, Fetch, SwitchMode, Other };
enum class ToolCallStatus { Pending, InProgress, Completed, Failed };

// Wire texts ("switch_mode", "in_progress") and the names used in log lines ("SwitchMode",
// "InProgress").
std::string_view wire_text(ToolKind kind);
std::string_view debug_name(ToolKind kind);
std::string_view wire_text(ToolCallStatus status);
std::string_view debug_name(ToolCallStatus status);

struct ContentToolContent {
  ContentBlock content;
  bool operator==(const ContentToolContent&) const = default;
};
struct DiffToolContent {
  std::string path;
  std::optional<std::string> old_text;  // absent for a new file
  std::string new_text;
  bool operator==(const DiffToolContent&) const = default;
};
struct TerminalToolContent {
  std::string terminal_id;
  bool operator==(const TerminalToolContent&) const = default;
};
using ToolCallContent = std::variant<ContentToolContent, DiffToolContent, TerminalToolContent>;

struct ToolCallLocation {
  std::string path;
  std::optional<uint32_t> line;
  bool operator==(const ToolCallLocation&) const = default;
};

struct ToolCall {
  std::string tool_call_id;
  std::string title;
  ToolKind kind = ToolKind::Other;
  ToolCallStatus status = ToolCallStatus::Pending;
  std::vector<ToolCallContent> content;
  std::vector<ToolCallLocation> locations;
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  bool operator==(const ToolCall&) const = default;
};

// Only the fields the agent sent; each present one replaces the call's field.
struct ToolCallUpdate {
  std::string tool_call_id;
  std::optional<std::string> title;
  std::optional<ToolKind> kind;
  std::optional<ToolCallStatus> status;
  std::optional<std::vector<ToolCallContent>> content;
  std::optional<std::vector<ToolCallLocation>> locations;
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  bool operator==(const ToolCallUpdate&) const = default;

  void apply_to(ToolCall& call) const;
};

// --- plan, commands, options ------------------------------------------------------------------

struct PlanEntry {
  std::string content;
  std::string priority;  // "high", "medium", "low"
  std::string status;    // "pending", "in_progress", "completed"
  bool operator==(const PlanEntry&) const = default;
};

struct AvailableCommand {
  std::string name;
  std::string description;
  std::optional<std::string> input_hint;
  bool operator==(const AvailableCommand&) const = default;
};

struct ConfigSelectOption {
  std::string value;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const ConfigSelectOption&) const = default;
};
struct ConfigSelectGroup {
  std::string group;  // the group's id
  std::string name;   // its label
  std::vector<ConfigSelectOption> options;
  bool operator==(const ConfigSelectGroup&) const = default;
};
using ConfigSelectOptions =
    std::variant<std::vector<ConfigSelectOption>, std::vector<ConfigSelectGroup>>;

// A session configuration option of type "select"; an option of another type is not read.
struct SessionConfigOption {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  // Wire text: "mode", "model", "model_config", "thought_level" or the agent's own.
  std::optional<std::string> category;
  std::string current_value;
  ConfigSelectOptions options;
  bool operator==(const SessionConfigOption&) const = default;
};

// --- session updates --------------------------------------------------------------------------

struct ContentChunk {
  ContentBlock content;
  std::optional<std::string> message_id;
  bool operator==(const ContentChunk&) const = default;
};
struct UserMessageChunk {
  ContentChunk chunk;
  bool operator==(const UserMessageChunk&) const = default;
};
struct AgentMessageChunk {
  ContentChunk chunk;
  bool operator==(const AgentMessageChunk&) const = default;
};
struct AgentThoughtChunk {
  ContentChunk chunk;
  bool operator==(const AgentThoughtChunk&) const = default;
};
struct ToolCallStarted {  // "tool_call"
  ToolCall call;
  bool operator==(const ToolCallStarted&) const = default;
};
struct ToolCallUpdated {  // "tool_call_update"
  ToolCallUpdate update;
  bool operator==(const ToolCallUpdated&) const = default;
};
struct Plan {
  std::vector<PlanEntry> entries;
  bool operator==(const Plan&) const = default;
};
struct AvailableCommandsUpdate {
  std::vector<AvailableCommand> available_commands;
  bool operator==(const AvailableCommandsUpdate&) const = default;
};
struct CurrentModeUpdate {
  std::string current_mode_id;
  bool operator==(const CurrentModeUpdate&) const = default;
};
struct ConfigOptionUpdate {
  std::vector<SessionConfigOption> config_options;
  bool operator==(const ConfigOptionUpdate&) const = default;
};

// A field that may be left out, sent as null, or sent with a value; the three mean different
// things ("unchanged", "cleared", "set").
struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
using MaybeText = std::variant<Undefined, Null, std::string>;

struct SessionInfoUpdate {
  MaybeText title;
  MaybeText updated_at;
  bool operator==(const SessionInfoUpdate&) const = default;
};
struct Cost {
  double amount = 0;
  std::string currency;
  bool operator==(const Cost&) const = default;
};
struct UsageUpdate {
  uint64_t used = 0;  // tokens in context
  uint64_t size = 0;  // the context window
  std::optional<Cost> cost;
  bool operator==(const UsageUpdate&) const = default;
};

using SessionUpdate =
    std::variant<UserMessageChunk, AgentMessageChunk, AgentThoughtChunk, ToolCallStarted,
                 ToolCallUpdated, Plan, AvailableCommandsUpdate, CurrentModeUpdate,
                 ConfigOptionUpdate, SessionInfoUpdate, UsageUpdate>;

// The params of a session/update notification.
struct SessionNotification {
  std::string session_id;
  SessionUpdate update;
};

// --- permission requests ----------------------------------------------------------------------

enum class PermissionOptionKind { AllowOnce, AllowAlways, RejectOnce, RejectAlways };

struct PermissionOption {
  std::string option_id;
  std::string name;
  PermissionOptionKind kind = PermissionOptionKind::AllowOnce;
};

// The params of a session/request_permission request.
struct RequestPermission {
  std::string session_id;
  ToolCallUpdate tool_call;
  std::vector<PermissionOption> options;
};

// --- parsing ----------------------------------------------------------------------------------
// Each fails with a short text naming what was wrong, for the connection's log line.

[[nodiscard]] support::Result<ContentBlock> parse_content_block(const Json& j);
[[nodiscard]] support::Result<SessionUpdate> parse_session_update(const Json& j);
[[nodiscard]] support::Result<SessionNotification> parse_session_notification(const Json& params);
[[nodiscard]] support::Result<RequestPermission> parse_request_permission(const Json& params);
[[nodiscard]] support::Result<SessionConfigOption> parse_config_option(const Json& j);
// The readable options of the list; a missing, null or non-list value gives none.
std::vector<SessionConfigOption> parse_config_options(const Json* j);

}  // namespace engine::acp
