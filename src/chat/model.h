// The chat's records: entries of a conversation, the blocks of an assistant answer, and the
// session options the agent offers. One JSON form serves the store, the events and the chat
// pages: every key always written, in the order of the field list beside each record (its
// declaration order), an absent optional as null, compact. The lists serve the reader too.
//
// Plain values; every function here is pure and may be called from any thread. Writing never
// fails. Reading (`read_entry`) checks the stored text strictly and fails with a sentence that
// names the offending key or value and the record that was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace chat::model {

using support::Json;

enum class TurnStatus { Queued, Streaming, AwaitingPermission, Completed, Cancelled, Failed };
enum class TurnOrigin { User, Slash, Lifecycle, Init, Autofix };
enum class ToolStatus { Pending, Running, Completed, Failed };
enum class SystemKind { Info, Success, Error };
enum class SessionReason { Started, Compacted, Cleared, Reloaded };

// The JSON texts; `to_text` gives them, and the readers take exactly these (case-sensitive).
constexpr auto json_vocabulary(TurnStatus) {
  return support::vocabulary<TurnStatus>("queued", "streaming", "awaitingPermission", "completed",
                                         "cancelled", "failed");
}
constexpr auto json_vocabulary(TurnOrigin) {
  return support::vocabulary<TurnOrigin>("user", "slash", "lifecycle", "init", "autofix");
}
constexpr auto json_vocabulary(ToolStatus) {
  return support::vocabulary<ToolStatus>("pending", "running", "completed", "failed");
}
constexpr auto json_vocabulary(SystemKind) {
  return support::vocabulary<SystemKind>("info", "success", "error");
}
constexpr auto json_vocabulary(SessionReason) {
  return support::vocabulary<SessionReason>("started", "compacted", "cleared", "reloaded");
}

// to_text(value) and from_text<E>(text) for each of them.
using support::from_text;
using support::to_text;

// Completed, cancelled and failed.
bool is_final(TurnStatus status);

struct Attachment {
  std::string mime;
  std::string url;  // usually "data:{mime};base64,{payload}"
  std::optional<std::string> filename;
  bool operator==(const Attachment&) const = default;
};

constexpr auto json_fields(std::type_identity<Attachment>) {
  return support::record<Attachment>("struct Attachment")
      .member("mime", &Attachment::mime)
      .member("url", &Attachment::url)
      .member("filename", &Attachment::filename);
}

struct Usage {
  std::optional<uint64_t> input;
  std::optional<uint64_t> output;
  std::optional<uint64_t> reasoning;
  std::optional<uint64_t> cache_read;
  std::optional<uint64_t> cache_write;
  bool operator==(const Usage&) const = default;
};

constexpr auto json_fields(std::type_identity<Usage>) {
  return support::record<Usage>("struct Usage")
      .member("input", &Usage::input)
      .member("output", &Usage::output)
      .member("reasoning", &Usage::reasoning)
      .member("cacheRead", &Usage::cache_read)
      .member("cacheWrite", &Usage::cache_write);
}

struct CollapseSummary {
  bool collapsed = false;
  uint32_t step_count = 0;
  std::vector<std::string> files_edited;
  uint32_t commands_run = 0;
  std::string headline;
  bool operator==(const CollapseSummary&) const = default;
};

constexpr auto json_fields(std::type_identity<CollapseSummary>) {
  return support::record<CollapseSummary>("struct CollapseSummary")
      .member("collapsed", &CollapseSummary::collapsed)
      .member("stepCount", &CollapseSummary::step_count)
      .member("filesEdited", &CollapseSummary::files_edited)
      .member("commandsRun", &CollapseSummary::commands_run)
      .member("headline", &CollapseSummary::headline);
}

struct DiffBlock {
  std::string path;
  std::optional<std::string> old_text;  // none for a new file
  std::string new_text;
  bool operator==(const DiffBlock&) const = default;
};

constexpr auto json_fields(std::type_identity<DiffBlock>) {
  return support::record<DiffBlock>("struct DiffBlock")
      .member("path", &DiffBlock::path)
      .member("oldText", &DiffBlock::old_text)
      .member("newText", &DiffBlock::new_text);
}

struct ToolLocation {
  std::string path;
  std::optional<uint32_t> line;
  bool operator==(const ToolLocation&) const = default;
};

constexpr auto json_fields(std::type_identity<ToolLocation>) {
  return support::record<ToolLocation>("struct ToolLocation")
      .member("path", &ToolLocation::path)
      .member("line", &ToolLocation::line);
}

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

constexpr auto json_fields(std::type_identity<ToolBlock>) {
  return support::record<ToolBlock>("struct ToolBlock")
      .member("blockId", &ToolBlock::block_id)
      .member("callId", &ToolBlock::call_id)
      .member("name", &ToolBlock::name)
      .member("title", &ToolBlock::title)
      .member("status", &ToolBlock::status)
      .member("input", &ToolBlock::input)
      .member("output", &ToolBlock::output)
      .member("diff", &ToolBlock::diff)
      .defaulted("locations", &ToolBlock::locations)
      .member("rawOutput", &ToolBlock::raw_output)
      .member("startedAt", &ToolBlock::started_at)
      .member("endedAt", &ToolBlock::ended_at);
}

struct TextBlock {
  std::string block_id;
  std::string text;
  bool operator==(const TextBlock&) const = default;
};

constexpr auto json_fields(std::type_identity<TextBlock>) {
  return support::record<TextBlock>("struct variant Block::Text")
      .member("block_id", &TextBlock::block_id)
      .member("text", &TextBlock::text);
}
struct ReasoningBlock {
  std::string block_id;
  std::string text;
  bool operator==(const ReasoningBlock&) const = default;
};

constexpr auto json_fields(std::type_identity<ReasoningBlock>) {
  return support::record<ReasoningBlock>("struct variant Block::Reasoning")
      .member("block_id", &ReasoningBlock::block_id)
      .member("text", &ReasoningBlock::text);
}
struct FileBlock {
  std::string block_id;
  std::optional<std::string> name;
  std::optional<std::string> mime;
  std::string url;
  bool operator==(const FileBlock&) const = default;
};

constexpr auto json_fields(std::type_identity<FileBlock>) {
  return support::record<FileBlock>("struct variant Block::File")
      .member("block_id", &FileBlock::block_id)
      .member("name", &FileBlock::name)
      .member("mime", &FileBlock::mime)
      .member("url", &FileBlock::url);
}

// Copying a Block copies every field.
using Block = std::variant<TextBlock, ReasoningBlock, ToolBlock, FileBlock>;
constexpr auto json_union(std::type_identity<Block>) {
  return support::tagged_union<Block>("type", "internally tagged enum Block", "text", "reasoning",
                                      "tool", "file");
}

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

constexpr auto json_fields(std::type_identity<UserEntry>) {
  return support::record<UserEntry>("struct UserEntry")
      .member("seq", &UserEntry::seq)
      .member("entryId", &UserEntry::entry_id)
      .member("display", &UserEntry::display)
      .member("sent", &UserEntry::sent)
      .defaulted("attachments", &UserEntry::attachments)
      .member("model", &UserEntry::model)
      .member("variant", &UserEntry::variant)
      .member("agent", &UserEntry::agent)
      .member("origin", &UserEntry::origin)
      .member("createdAt", &UserEntry::created_at);
}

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
  // Why a failed turn ended, where the chat knows more than that it failed (Grovekeep was closed
  // while it ran, say); none otherwise, and in entries stored before it existed.
  std::optional<std::string> end_reason;
  bool operator==(const AssistantEntry&) const = default;
};

constexpr auto json_fields(std::type_identity<AssistantEntry>) {
  return support::record<AssistantEntry>("struct AssistantEntry")
      .member("seq", &AssistantEntry::seq)
      .member("entryId", &AssistantEntry::entry_id)
      .member("engineSessionId", &AssistantEntry::engine_session_id)
      .member("status", &AssistantEntry::status)
      .member("origin", &AssistantEntry::origin)
      .member("blocks", &AssistantEntry::blocks)
      .member("summary", &AssistantEntry::summary)
      .member("usage", &AssistantEntry::usage)
      .member("startedAt", &AssistantEntry::started_at)
      .member("endedAt", &AssistantEntry::ended_at)
      .member("endReason", &AssistantEntry::end_reason);
}

struct SystemEntry {
  int64_t seq = 0;
  std::string entry_id;
  SystemKind kind = SystemKind::Info;
  std::string text;
  int64_t created_at = 0;
  // The entry id of the answer this line says chat.db did not take, while that is so; none once
  // the line says what became of it, and for every other line.
  std::optional<std::string> kept_answer;
  bool operator==(const SystemEntry&) const = default;
};

constexpr auto json_fields(std::type_identity<SystemEntry>) {
  return support::record<SystemEntry>("struct SystemEntry")
      .member("seq", &SystemEntry::seq)
      .member("entryId", &SystemEntry::entry_id)
      .member("kind", &SystemEntry::kind)
      .member("text", &SystemEntry::text)
      .member("createdAt", &SystemEntry::created_at)
      .member("keptAnswer", &SystemEntry::kept_answer);
}

using Entry = std::variant<UserEntry, AssistantEntry, SystemEntry>;
constexpr auto json_union(std::type_identity<Entry>) {
  return support::tagged_union<Entry>("type", "internally tagged enum Entry", "user", "assistant",
                                      "system");
}

struct ConfigChoice {
  std::string value;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group;  // the label of the group it is listed under
  bool operator==(const ConfigChoice&) const = default;
};

constexpr auto json_fields(std::type_identity<ConfigChoice>) {
  return support::record<ConfigChoice>("struct ConfigChoice")
      .member("value", &ConfigChoice::value)
      .member("name", &ConfigChoice::name)
      .member("description", &ConfigChoice::description)
      .member("group", &ConfigChoice::group);
}

struct ConfigOption {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;  // "mode", "model", "modelConfig", "thoughtLevel", other
  std::string current_value;
  std::vector<ConfigChoice> choices;
  bool operator==(const ConfigOption&) const = default;
};

constexpr auto json_fields(std::type_identity<ConfigOption>) {
  return support::record<ConfigOption>("struct ConfigOption")
      .member("id", &ConfigOption::id)
      .member("name", &ConfigOption::name)
      .member("description", &ConfigOption::description)
      .member("category", &ConfigOption::category)
      .member("currentValue", &ConfigOption::current_value)
      .member("choices", &ConfigOption::choices);
}

// --- writing ----------------------------------------------------------------------------------

// to_json(value): the Json form of any record above, of an entry or a block (its "type" first)
// and of a list of them.
using support::to_json;

// The compact text of an entry, as stored in chat.db: to_compact(to_json(entry)), written
// straight from the record, since a streaming answer is rewritten many times a second.
std::string to_json_text(const Entry& entry);

// --- reading ----------------------------------------------------------------------------------

// A stored entry's text back to the entry.
[[nodiscard]] support::Result<Entry> read_entry(std::string_view text);

// An attachment from an already parsed value (a command argument): an object with "mime", "url"
// and an optional "filename"; any other JSON type is refused.
[[nodiscard]] support::Result<Attachment> attachment_from_json(const Json& value);

}  // namespace chat::model
