// The chat's records: entries of a conversation, the blocks of an assistant answer, and the
// session options the agent offers. One JSON form serves the store, the events and the chat
// pages: every key always written, in declaration order, an absent optional as null, compact.
//
// Plain values; every function here is pure and may be called from any thread. Writing never
// fails. Reading (`read_entry`) checks the stored text strictly and fails with a sentence that
// names the offending key or value and the record that was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json/json.h"
#include "support/result.h"

namespace chat::model {

using support::Json;

enum class TurnStatus { Queued, Streaming, AwaitingPermission, Completed, Cancelled, Failed };
enum class TurnOrigin { User, Slash, Lifecycle, Init, Autofix };
enum class ToolStatus { Pending, Running, Completed, Failed };
enum class SystemKind { Info, Success, Error };
enum class SessionReason { Started, Compacted, Cleared, Reloaded };

// The JSON texts ("awaitingPermission", "autofix", ...).
std::string_view to_text(TurnStatus v);
std::string_view to_text(TurnOrigin v);
std::string_view to_text(ToolStatus v);
std::string_view to_text(SystemKind v);
std::string_view to_text(SessionReason v);
// Exact, case-sensitive matches of those texts.
std::optional<TurnStatus> turn_status_from_text(std::string_view s);
std::optional<TurnOrigin> turn_origin_from_text(std::string_view s);
std::optional<ToolStatus> tool_status_from_text(std::string_view s);
std::optional<SystemKind> system_kind_from_text(std::string_view s);
std::optional<SessionReason> session_reason_from_text(std::string_view s);

// Completed, cancelled and failed.
bool is_final(TurnStatus status);

struct Attachment {
  std::string mime;
  std::string url;  // usually "data:{mime};base64,{payload}"
  std::optional<std::string> filename;
  bool operator==(const Attachment&) const = default;
};

struct Usage {
  std::optional<uint64_t> input;
  std::optional<uint64_t> output;
  std::optional<uint64_t> reasoning;
  std::optional<uint64_t> cache_read;
  std::optional<uint64_t> cache_write;
  bool operator==(const Usage&) const = default;
};

struct CollapseSummary {
  bool collapsed = false;
  uint32_t step_count = 0;
  std::vector<std::string> files_edited;
  uint32_t commands_run = 0;
  std::string headline;
  bool operator==(const CollapseSummary&) const = default;
};

struct DiffBlock {
  std::string path;
  std::optional<std::string> old_text;  // none for a new file
  std::string new_text;
  bool operator==(const DiffBlock&) const = default;
};

struct ToolLocation {
  std::string path;
  std::optional<uint32_t> line;
  bool operator==(const ToolLocation&) const = default;
};

struct ToolBlock {
  std::string block_id;  // "tool-" + call_id
  std::string call_id;
  std::string name;
  std::optional<std::string> title;
  ToolStatus status = ToolStatus::Pending;
  Json input;  // null when the agent gave none
  std::optional<std::string> output;
  std::optional<DiffBlock> diff;
  std::vector<ToolLocation> locations;
  std::optional<Json> raw_output;
  std::optional<int64_t> started_at;
  std::optional<int64_t> ended_at;
  bool operator==(const ToolBlock&) const = default;
};

struct TextBlock {
  std::string block_id;
  std::string text;
  bool operator==(const TextBlock&) const = default;
};
struct ReasoningBlock {
  std::string block_id;
  std::string text;
  bool operator==(const ReasoningBlock&) const = default;
};
struct FileBlock {
  std::string block_id;
  std::optional<std::string> name;
  std::optional<std::string> mime;
  std::string url;
  bool operator==(const FileBlock&) const = default;
};

// Tags "text", "reasoning", "tool", "file". Copying a Block copies every field.
using Block = std::variant<TextBlock, ReasoningBlock, ToolBlock, FileBlock>;

// The block's identifier, whichever key it is written under.
const std::string& block_id(const Block& block);

struct UserEntry {
  int64_t seq = 0;
  std::string entry_id;
  std::string display;
  std::string sent;
  std::vector<Attachment> attachments;
  std::optional<std::string> model;
  std::optional<std::string> variant;
  std::optional<std::string> agent;
  TurnOrigin origin = TurnOrigin::User;
  int64_t created_at = 0;
  bool operator==(const UserEntry&) const = default;
};

struct AssistantEntry {
  int64_t seq = 0;
  std::string entry_id;
  std::optional<int64_t> engine_session_id;
  TurnStatus status = TurnStatus::Queued;
  TurnOrigin origin = TurnOrigin::User;
  std::vector<Block> blocks;
  CollapseSummary summary;
  std::optional<Usage> usage;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  bool operator==(const AssistantEntry&) const = default;
};

struct SystemEntry {
  int64_t seq = 0;
  std::string entry_id;
  SystemKind kind = SystemKind::Info;
  std::string text;
  int64_t created_at = 0;
  bool operator==(const SystemEntry&) const = default;
};

// Tags "user", "assistant", "system".
using Entry = std::variant<UserEntry, AssistantEntry, SystemEntry>;

struct ConfigChoice {
  std::string value;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group;  // the label of the group it is listed under
  bool operator==(const ConfigChoice&) const = default;
};

struct ConfigOption {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;  // "mode", "model", "modelConfig", "thoughtLevel", other
  std::string current_value;
  std::vector<ConfigChoice> choices;
  bool operator==(const ConfigOption&) const = default;
};

// --- writing ----------------------------------------------------------------------------------

Json to_json(const Attachment& v);
Json to_json(const Usage& v);
Json to_json(const CollapseSummary& v);
Json to_json(const DiffBlock& v);
Json to_json(const ToolLocation& v);
Json to_json(const ToolBlock& v);  // without "type": the record's own keys
Json to_json(const Block& v);
Json to_json(const Entry& v);
Json to_json(const ConfigChoice& v);
Json to_json(const ConfigOption& v);
Json to_json(const std::vector<ConfigOption>& v);

// The compact text of an entry, as stored in chat.db.
std::string to_json_text(const Entry& entry);

// --- reading ----------------------------------------------------------------------------------

// A stored entry's text back to the entry.
[[nodiscard]] support::Result<Entry> read_entry(std::string_view text);

// An attachment from an already parsed value (a command argument): an object with "mime", "url"
// and an optional "filename"; any other JSON type is refused.
[[nodiscard]] support::Result<Attachment> attachment_from_json(const Json& value);

}  // namespace chat::model
