/*
 * Folds streamed session updates into an ordered block list and flattens the agent's config
 * options into the chat's records. `apply` dispatches on the update's type: text, thought and
 * image chunks go through `apply_chunk`, while tool calls are merged in `m_tool_calls`, timed by
 * `stamp`, rendered by `tool_block` and placed by `put_tool`. The maps hold indexes into
 * `m_blocks`, which stay right only because blocks are never removed or reordered. Text can grow
 * only at the tail of the list, whereas a tool block is replaced wherever it stands.
 */
#include "chat/assembler.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/clock.h"
#include "support/unicode.h"

namespace chat::assembler {
namespace acp = engine::acp;
using model::Block;

namespace {

int64_t system_now() { return std::max<int64_t>(0, support::now_ms()); }

// Merges several lambdas into one visitor, so `std::visit` picks a branch by overload resolution.
// With no catch-all lambda among them, a new alternative in a visited variant fails to compile
// until it gets a branch.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

model::ToolStatus map_status(acp::ToolCallStatus s) {
  switch (s) {
    case acp::ToolCallStatus::Pending:
      return model::ToolStatus::Pending;
    case acp::ToolCallStatus::InProgress:
      return model::ToolStatus::Running;
    case acp::ToolCallStatus::Completed:
      return model::ToolStatus::Completed;
    case acp::ToolCallStatus::Failed:
      return model::ToolStatus::Failed;
  }
  // Reached only by a value that matches no enumerator above; it then counts as not yet started.
  return model::ToolStatus::Pending;
}

// A specific kind decides the name alone. For `Other` the order is a string under "tool" in the
// raw input, then the lowercased first word of the title, then "tool": the title "Grep src"
// without that key gives "grep".
std::string tool_name(const acp::ToolCall& call) {
  switch (call.kind) {
    case acp::ToolKind::Read:
      return "read";
    case acp::ToolKind::Edit:
      return "edit";
    case acp::ToolKind::Delete:
      return "delete";
    case acp::ToolKind::Move:
      return "move";
    case acp::ToolKind::Search:
      return "search";
    case acp::ToolKind::Execute:
      return "bash";
    case acp::ToolKind::Think:
      return "think";
    case acp::ToolKind::Fetch:
      return "fetch";
    case acp::ToolKind::SwitchMode:
      return "switch_mode";
    case acp::ToolKind::Other:
      break;
  }
  if (call.raw_input && call.raw_input->is_object()) {
    auto it = call.raw_input->find("tool");
    if (it != call.raw_input->end() && it->is_string()) return it->get<std::string>();
  }
  auto words = support::split_whitespace(call.title);
  if (!words.empty()) return support::to_lower(words.front());
  return "tool";
}

// Rewrites two snake_case categories to camelCase; any other passes through unchanged, and none
// stays none.
std::optional<std::string> map_category(const std::optional<std::string>& category) {
  if (!category) return std::nullopt;
  if (*category == "model_config") return "modelConfig";
  if (*category == "thought_level") return "thoughtLevel";
  return category;
}

}  // namespace

TurnAssembler::TurnAssembler() : TurnAssembler(system_now) {}
// Only `stamp` reads the clock, so a substituted one affects tool times and nothing else. It must
// be callable: an empty `std::function` throws at the first tool call.
TurnAssembler::TurnAssembler(Clock clock) : m_clock(std::move(clock)) {}

std::optional<BlockChange> TurnAssembler::apply(const acp::SessionUpdate& update) {
  return std::visit(
      Overload{
          [&](const acp::AgentMessageChunk& u) { return apply_chunk(u.chunk, ChunkKind::Message); },
          [&](const acp::AgentThoughtChunk& u) { return apply_chunk(u.chunk, ChunkKind::Thought); },
          [&](const acp::ToolCallStarted& u) -> std::optional<BlockChange> {
            const std::string& id = u.call.tool_call_id;
            // A repeated start replaces the stored call outright, yet `stamp` keeps its first
            // start time and `put_tool` reuses its block.
            m_tool_calls.insert_or_assign(id, u.call);
            ToolTimes times = stamp(id, u.call.status);
            return BlockChange{.index = put_tool(id, tool_block(u.call, times))};
          },
          [&](const acp::ToolCallUpdated& u) -> std::optional<BlockChange> {
            const std::string& id = u.update.tool_call_id;
            auto it = m_tool_calls.find(id);
            if (it == m_tool_calls.end()) {
              // An update may arrive for an id with no start before it; it is then applied to a
              // call holding just that id, so it still yields a block.
              it = m_tool_calls.emplace(id, acp::ToolCall{.tool_call_id = id}).first;
            }
            u.update.apply_to(it->second);
            // The status comes from the merged call, after `apply_to`, so the times and the block
            // describe the same state.
            ToolTimes times = stamp(id, it->second.status);
            return BlockChange{.index = put_tool(id, tool_block(it->second, times))};
          },
          [](const acp::UserMessageChunk&) -> std::optional<BlockChange> { return std::nullopt; },
          [](const acp::Plan&) -> std::optional<BlockChange> { return std::nullopt; },
          [](const acp::AvailableCommandsUpdate&) -> std::optional<BlockChange> {
            return std::nullopt;
          },
          [](const acp::CurrentModeUpdate&) -> std::optional<BlockChange> { return std::nullopt; },
          [](const acp::ConfigOptionUpdate&) -> std::optional<BlockChange> { return std::nullopt; },
          [](const acp::SessionInfoUpdate&) -> std::optional<BlockChange> { return std::nullopt; },
          [](const acp::UsageUpdate&) -> std::optional<BlockChange> { return std::nullopt; },
      },
      update);
}

// The visitor returns false only for text, which goes on to the code below; an image adds its own
// block, and other content ends here with no change.
std::optional<BlockChange> TurnAssembler::apply_chunk(const acp::ContentChunk& chunk,
                                                      ChunkKind kind) {
  const std::string* text = nullptr;
  std::optional<BlockChange> result;
  bool handled = std::visit(
      Overload{
          [&](const acp::TextContent& c) {
            text = &c.text;
            return false;
          },
          [&](const acp::ImageContent& c) {
            // Without a URI the image is inlined: type "image/png" with data "AAAA" becomes
            // "data:image/png;base64,AAAA".
            std::string url =
                c.uri ? *c.uri : fmt::format("data:{};base64,{}", c.mime_type, c.data);
            ++m_counter;
            m_blocks.push_back(model::FileBlock{.block_id = fmt::format("file-{}", m_counter),
                                                .mime = c.mime_type,
                                                .url = std::move(url)});
            result = BlockChange{.index = m_blocks.size() - 1};
            return true;
          },
          [](const acp::AudioContent&) { return true; },
          [](const acp::ResourceLinkContent&) { return true; },
          [](const acp::EmbeddedResourceContent&) { return true; },
      },
      chunk.content);
  if (handled) return result;

  // Answer and thought are tracked apart, so one message id can have a block of each kind.
  auto& by_message = kind == ChunkKind::Message ? m_text_by_message : m_thought_by_message;
  auto& last = kind == ChunkKind::Message ? m_last_text : m_last_thought;
  std::optional<size_t> found;
  // A chunk with an id looks only at its own message's newest block; one without an id continues
  // the latest block of its kind, even if a chunk with an id opened it.
  if (chunk.message_id) {
    if (auto it = by_message.find(*chunk.message_id); it != by_message.end()) found = it->second;
  } else {
    found = last;
  }
  // Text grows in place only while nothing else has been added after its block.
  if (found && *found + 1 == m_blocks.size()) {
    std::visit(
        [&](auto& b) {
          // The visitor is instantiated for each block type, so the `requires` test is needed to
          // compile for those without `text`.
          if constexpr (requires { b.text; }) b.text += *text;
        },
        m_blocks[*found]);
    return BlockChange{.appended = *text, .index = *found};
  }

  ++m_counter;
  std::string_view prefix = kind == ChunkKind::Message ? "text" : "thought";
  // One message can own several blocks, so its id alone would not be unique. Text of "m1", a tool
  // call, then more text of "m1" gives "text-m1.1" and "text-m1.2", as tool blocks do not use the
  // counter.
  std::string id = chunk.message_id ? fmt::format("{}-{}.{}", prefix, *chunk.message_id, m_counter)
                                    : fmt::format("{}-{}", prefix, m_counter);
  if (kind == ChunkKind::Message) {
    m_blocks.push_back(model::TextBlock{.block_id = std::move(id), .text = *text});
  } else {
    m_blocks.push_back(model::ReasoningBlock{.block_id = std::move(id), .text = *text});
  }
  size_t index = m_blocks.size() - 1;
  // Repoints the message to its newest block, so later chunks grow this one and not the block left
  // behind.
  if (chunk.message_id) by_message.insert_or_assign(*chunk.message_id, index);
  last = index;
  return BlockChange{.index = index};
}

ToolTimes TurnAssembler::stamp(const std::string& call_id, acp::ToolCallStatus status) {
  auto it = m_tool_times.find(call_id);
  if (it == m_tool_times.end()) {
    it = m_tool_times.emplace(call_id, ToolTimes{.started_at = m_clock()}).first;
  }
  bool finished = status == acp::ToolCallStatus::Completed || status == acp::ToolCallStatus::Failed;
  // Set once: a repeated finish, or a return to running, leaves it alone. A call first seen
  // already finished gets both times here.
  if (finished && !it->second.ended_at) it->second.ended_at = m_clock();
  return it->second;
}

// The first block of a call fixes its position; later versions overwrite it there, even with other
// blocks after it.
size_t TurnAssembler::put_tool(const std::string& call_id, Block block) {
  if (auto it = m_tool_index.find(call_id); it != m_tool_index.end()) {
    m_blocks[it->second] = std::move(block);
    return it->second;
  }
  m_blocks.push_back(std::move(block));
  m_tool_index.emplace(call_id, m_blocks.size() - 1);
  return m_blocks.size() - 1;
}

model::ToolBlock tool_block(const acp::ToolCall& call, const ToolTimes& times) {
  model::ToolBlock b{
      .block_id = "tool-" + call.tool_call_id,
      .call_id = call.tool_call_id,
      .name = tool_name(call),
      .title = call.title.empty() ? std::nullopt : std::optional<std::string>(call.title),
      .status = map_status(call.status),
      .input = call.raw_input ? *call.raw_input : model::Json(nullptr),
      .raw_output = call.raw_output,
      .started_at = times.started_at,
      .ended_at = times.ended_at,
  };
  // Text items are joined by newlines, "a" and "b" giving "a\nb"; empty items before the first
  // text add no newline.
  std::string output;
  for (const acp::ToolCallContent& item : call.content) {
    if (const auto* c = std::get_if<acp::ContentToolContent>(&item)) {
      if (const auto* t = std::get_if<acp::TextContent>(&c->content)) {
        if (!output.empty()) output += '\n';
        output += t->text;
      }
    } else if (const auto* d = std::get_if<acp::DiffToolContent>(&item)) {
      // The block holds one diff, so a later diff item replaces an earlier one.
      b.diff = model::DiffBlock{.path = d->path, .old_text = d->old_text, .new_text = d->new_text};
    }
  }
  if (!output.empty()) b.output = std::move(output);
  for (const acp::ToolCallLocation& loc : call.locations) {
    b.locations.push_back(model::ToolLocation{.path = loc.path, .line = loc.line});
  }
  return b;
}

// Keeps the agent's order of options and choices, and turns grouped choices into one flat list.
std::vector<model::ConfigOption> map_config_options(
    const std::vector<acp::SessionConfigOption>& options) {
  std::vector<model::ConfigOption> out;
  out.reserve(options.size());
  for (const acp::SessionConfigOption& o : options) {
    model::ConfigOption mapped{.id = o.id,
                               .name = o.name,
                               .description = o.description,
                               .category = map_category(o.category),
                               .current_value = o.current_value};
    std::visit(Overload{
                   [&](const std::vector<acp::ConfigSelectOption>& flat) {
                     for (const auto& v : flat) {
                       mapped.choices.push_back(model::ConfigChoice{
                           .value = v.value, .name = v.name, .description = v.description});
                     }
                   },
                   [&](const std::vector<acp::ConfigSelectGroup>& groups) {
                     for (const auto& g : groups) {
                       for (const auto& v : g.options) {
                         // The group survives only as a name on each of its choices, so a group
                         // without options leaves no trace.
                         mapped.choices.push_back(model::ConfigChoice{.value = v.value,
                                                                      .name = v.name,
                                                                      .description = v.description,
                                                                      .group = g.name});
                       }
                     }
                   },
               },
               o.options);
    out.push_back(std::move(mapped));
  }
  return out;
}

}  // namespace chat::assembler
