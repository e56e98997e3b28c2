// Reading stored entries back: strict, on the serde-compatible reader, so that a stored text that
// breaks any rule fails whole with the sentence users and tests know.
#include <array>

#include "chat/model.h"
#include "support/json/reader.h"

namespace chat::model {
namespace {

using support::field;
using support::JsonValue;
using support::read_object;
using support::Result;
using support::Status;

constexpr std::array<std::string_view, 3> kEntryTags = {"user", "assistant", "system"};
constexpr std::array<std::string_view, 4> kBlockTags = {"text", "reasoning", "tool", "file"};
constexpr std::array<std::string_view, 6> kTurnStatus = {
    "queued", "streaming", "awaitingPermission", "completed", "cancelled", "failed"};
constexpr std::array<std::string_view, 5> kTurnOrigin = {"user", "slash", "lifecycle", "init",
                                                         "autofix"};
constexpr std::array<std::string_view, 4> kToolStatus = {"pending", "running", "completed",
                                                         "failed"};
constexpr std::array<std::string_view, 3> kSystemKind = {"info", "success", "error"};

template <class E, size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  return [&names](const JsonValue& v) -> Result<E> {
    auto index = v.read_enum(names);
    if (!index) return support::fail(std::move(index.error()));
    return E(*index);
  };
}

Result<Attachment> read_attachment(const JsonValue& v) {
  Attachment a;
  auto ok =
      read_object(v, "struct Attachment",
                  {field("mime", a.mime), field("url", a.url), field("filename", a.filename)});
  if (!ok) return support::fail(std::move(ok.error()));
  return a;
}

Result<Usage> read_usage(const JsonValue& v) {
  Usage u;
  auto ok = read_object(
      v, "struct Usage",
      {field("input", u.input), field("output", u.output), field("reasoning", u.reasoning),
       field("cacheRead", u.cache_read), field("cacheWrite", u.cache_write)});
  if (!ok) return support::fail(std::move(ok.error()));
  return u;
}

Result<CollapseSummary> read_summary(const JsonValue& v) {
  CollapseSummary s;
  auto ok = read_object(v, "struct CollapseSummary",
                        {field("collapsed", s.collapsed), field("stepCount", s.step_count),
                         field("filesEdited", s.files_edited), field("commandsRun", s.commands_run),
                         field("headline", s.headline)});
  if (!ok) return support::fail(std::move(ok.error()));
  return s;
}

Result<DiffBlock> read_diff(const JsonValue& v) {
  DiffBlock d;
  auto ok = read_object(
      v, "struct DiffBlock",
      {field("path", d.path), field("oldText", d.old_text), field("newText", d.new_text)});
  if (!ok) return support::fail(std::move(ok.error()));
  return d;
}

Result<ToolLocation> read_location(const JsonValue& v) {
  ToolLocation l;
  auto ok = read_object(v, "struct ToolLocation", {field("path", l.path), field("line", l.line)});
  if (!ok) return support::fail(std::move(ok.error()));
  return l;
}

Result<ToolBlock> read_tool(const JsonValue& v) {
  ToolBlock t;
  // "input" is required but may hold null; the generic Json rule keeps any value.
  auto ok = read_object(
      v, "struct ToolBlock",
      {field("blockId", t.block_id), field("callId", t.call_id), field("name", t.name),
       field("title", t.title), field("status", t.status, enum_reader<ToolStatus>(kToolStatus)),
       field("input", t.input), field("output", t.output), field("diff", t.diff, read_diff),
       std::move(field("locations", t.locations, read_location)).or_default(),
       field("rawOutput", t.raw_output), field("startedAt", t.started_at),
       field("endedAt", t.ended_at)});
  if (!ok) return support::fail(std::move(ok.error()));
  return t;
}

Result<Block> read_block(const JsonValue& v) {
  auto tagged = support::read_tagged(v, "type", "internally tagged enum Block", kBlockTags);
  if (!tagged) return support::fail(std::move(tagged.error()));
  const JsonValue& f = tagged->fields;
  switch (tagged->variant) {
    case 0:
    case 1: {
      std::string id, text;
      auto ok = read_object(
          f,
          tagged->variant == 0 ? "struct variant Block::Text" : "struct variant Block::Reasoning",
          {field("block_id", id), field("text", text)});
      if (!ok) return support::fail(std::move(ok.error()));
      if (tagged->variant == 0)
        return Block(TextBlock{.block_id = std::move(id), .text = std::move(text)});
      return Block(ReasoningBlock{.block_id = std::move(id), .text = std::move(text)});
    }
    case 2: {
      auto tool = read_tool(f);
      if (!tool) return support::fail(std::move(tool.error()));
      return Block(std::move(*tool));
    }
    default: {
      FileBlock b;
      auto ok = read_object(f, "struct variant Block::File",
                            {field("block_id", b.block_id), field("name", b.name),
                             field("mime", b.mime), field("url", b.url)});
      if (!ok) return support::fail(std::move(ok.error()));
      return Block(std::move(b));
    }
  }
}

Result<Entry> read_entry_value(const JsonValue& v) {
  auto tagged = support::read_tagged(v, "type", "internally tagged enum Entry", kEntryTags);
  if (!tagged) return support::fail(std::move(tagged.error()));
  const JsonValue& f = tagged->fields;
  Status ok;
  switch (tagged->variant) {
    case 0: {
      UserEntry e;
      ok = read_object(
          f, "struct UserEntry",
          {field("seq", e.seq), field("entryId", e.entry_id), field("display", e.display),
           field("sent", e.sent),
           std::move(field("attachments", e.attachments, read_attachment)).or_default(),
           field("model", e.model), field("variant", e.variant), field("agent", e.agent),
           field("origin", e.origin, enum_reader<TurnOrigin>(kTurnOrigin)),
           field("createdAt", e.created_at)});
      if (!ok) return support::fail(std::move(ok.error()));
      return Entry(std::move(e));
    }
    case 1: {
      AssistantEntry e;
      ok = read_object(
          f, "struct AssistantEntry",
          {field("seq", e.seq), field("entryId", e.entry_id),
           field("engineSessionId", e.engine_session_id),
           field("status", e.status, enum_reader<TurnStatus>(kTurnStatus)),
           field("origin", e.origin, enum_reader<TurnOrigin>(kTurnOrigin)),
           field("blocks", e.blocks, read_block), field("summary", e.summary, read_summary),
           field("usage", e.usage, read_usage), field("startedAt", e.started_at),
           field("endedAt", e.ended_at)});
      if (!ok) return support::fail(std::move(ok.error()));
      return Entry(std::move(e));
    }
    default: {
      SystemEntry e;
      ok = read_object(f, "struct SystemEntry",
                       {field("seq", e.seq), field("entryId", e.entry_id),
                        field("kind", e.kind, enum_reader<SystemKind>(kSystemKind)),
                        field("text", e.text), field("createdAt", e.created_at)});
      if (!ok) return support::fail(std::move(ok.error()));
      return Entry(std::move(e));
    }
  }
}

}  // namespace

Result<Entry> read_entry(std::string_view text) {
  return support::read_json(text, read_entry_value);
}

Result<Attachment> attachment_from_json(const Json& value) {
  // A record by key only: an array is refused as the wrong type.
  support::JsonTree tree(value);
  return read_attachment(tree.root());
}

}  // namespace chat::model
