// How the engine's log names a session update: one line per update, none for the streamed
// message, thought and user chunks, which would drown the log.
#include <fmt/format.h>

#include "engine/acp_engine.h"
#include "engine/debug_text.h"

namespace engine::acp {
namespace {

// Inherits from several lambdas and merges their call operators into one overload set, so
// std::visit picks the handler by the alternative's type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// There is no catch-all handler, so a new alternative in SessionUpdate that converts to none of
// these types fails to compile until it gets a case here. The return types are spelled out because
// std::visit needs the same one from each handler, and a bare nullopt or string would differ.
std::optional<std::string> describe_update(const SessionUpdate& update) {
  return std::visit(
      Overload{
          [](const UserMessageChunk&) -> std::optional<std::string> { return std::nullopt; },
          [](const AgentMessageChunk&) -> std::optional<std::string> { return std::nullopt; },
          [](const AgentThoughtChunk&) -> std::optional<std::string> { return std::nullopt; },
          [](const ToolCallStarted& u) -> std::optional<std::string> {
            return fmt::format("ToolCall id={} kind={} title={}", u.call.tool_call_id,
                               debug_name(u.call.kind), debug_quote(u.call.title));
          },
          [](const ToolCallUpdated& u) -> std::optional<std::string> {
            // The status is optional in an update, and an absent one must not be dereferenced; it
            // is logged as None, as in "ToolCallUpdate id=t1 status=None".
            std::string status = u.update.status
                                     ? fmt::format("Some({})", debug_name(*u.update.status))
                                     : std::string("None");
            return fmt::format("ToolCallUpdate id={} status={}", u.update.tool_call_id, status);
          },
          [](const Plan& u) -> std::optional<std::string> {
            // Only the number of entries is logged, which keeps the line short however long the
            // plan is.
            return fmt::format("Plan entries={}", u.entries.size());
          },
          [](const AvailableCommandsUpdate& u) -> std::optional<std::string> {
            return fmt::format("AvailableCommandsUpdate n={}", u.available_commands.size());
          },
          [](const CurrentModeUpdate&) -> std::optional<std::string> {
            return std::string("CurrentModeUpdate");
          },
          [](const ConfigOptionUpdate& u) -> std::optional<std::string> {
            return fmt::format("ConfigOptionUpdate options={}", u.config_options.size());
          },
          [](const SessionInfoUpdate& u) -> std::optional<std::string> {
            // The title has three states that the log keeps apart: Undefined, Null and a string.
            // The Value(...) wrapper and quoting keep a title whose text is Null from looking like
            // the Null state.
            std::string title = std::visit(
                Overload{[](const Undefined&) { return std::string("Undefined"); },
                         [](const Null&) { return std::string("Null"); },
                         [](const std::string& t) { return "Value(" + debug_quote(t) + ")"; }},
                u.title);
            return "SessionInfoUpdate title=" + title;
          },
          [](const UsageUpdate& u) -> std::optional<std::string> {
            return fmt::format("UsageUpdate used={} size={}", u.used, u.size);
          },
      },
      update);
}

}  // namespace engine::acp
