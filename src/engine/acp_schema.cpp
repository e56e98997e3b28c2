/*
 * Turns the JSON that an agent sends into typed values: the params of session updates and of
 * permission requests, and the config options found in answers. Each parser returns either its
 * value or an error text naming the field at fault, and a caller passes that error up until a list
 * reader drops the item or the engine logs or refuses the message. Small field readers at the top
 * decide what absent, null and mistyped members mean, and the larger parsers are built from them.
 * Strictness varies on purpose by layer: identifiers and permission choices must be readable,
 * while descriptive extras fall back to a default or are left out. Nothing here keeps state
 * between calls, so the functions depend on their arguments alone.
 */
#include "engine/acp_schema.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace engine::acp {
namespace {

using support::fail;
using support::Result;

// The position of a text is the numeric value of its ToolKind, because parsing casts the index to
// the enum and wire_text casts back. "execute" stands at index 5, so it becomes ToolKind(5), which
// debug_name prints as "Execute". A new kind has to go in at the same place in the enum, here and
// in kKindDebug.
constexpr std::array<std::string_view, 10> kKindWire = {"read",        "edit",    "delete", "move",
                                                        "search",      "execute", "think",  "fetch",
                                                        "switch_mode", "other"};
constexpr std::array<std::string_view, 10> kKindDebug = {
    "Read", "Edit", "Delete", "Move", "Search", "Execute", "Think", "Fetch", "SwitchMode", "Other"};
// Indexed by ToolCallStatus in the same way: "in_progress" is index 1 and must stay level with
// "InProgress" below and with the enum's second value.
constexpr std::array<std::string_view, 4> kStatusWire = {"pending", "in_progress", "completed",
                                                         "failed"};
constexpr std::array<std::string_view, 4> kStatusDebug = {"Pending", "InProgress", "Completed",
                                                          "Failed"};
// The index is cast straight to PermissionOptionKind, so "reject_once" at 2 must match the enum's
// third value. Reordering one side alone would label a refusal as a consent, or the reverse.
constexpr std::array<std::string_view, 4> kPermKindWire = {"allow_once", "allow_always",
                                                           "reject_once", "reject_always"};

// The pointer refers into `obj` and is good only as long as that value lives unchanged. A member
// that is sent as null still gives a pointer; `present` is the variant that folds null into
// absent. A value that is not an object simply has no members, so callers need not check for one
// first.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

// A member that is absent or null counts as not sent.
const Json* present(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// Null is reported as a wrong type, not as missing: `{"id":null}` gives "field `id` is not a
// string", and `{}` gives "missing field `id`".
Result<std::string> req_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return fail(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return fail(fmt::format("field `{}` is not a string", key));
  return v->get<std::string>();
}

// Two layers of result: the outer one fails when the member has another type, the inner optional
// is empty when it is absent or null. Callers must check the outer one before they move the inner
// one out.
Result<std::optional<std::string>> opt_string(const Json& obj, std::string_view key) {
  const Json* v = present(obj, key);
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return fail(fmt::format("field `{}` is not a string", key));
  return std::optional<std::string>(v->get<std::string>());
}

Result<uint64_t> req_u64(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return fail(fmt::format("missing field `{}`", key));
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // The unsigned test has to come first, since is_number_integer holds for unsigned numbers too,
  // and one above the int64 maximum would turn negative here and be refused. This branch serves
  // non-negative numbers that are stored as signed. A fractional form such as 3.0 passes neither
  // test and fails.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return fail(fmt::format("field `{}` is not an unsigned integer", key));
}

// Gives the index of the text in the table, for the caller to cast to its enum. The match is
// exact, case included: "reject_once" in kPermKindWire gives 2, "Reject_once" is an error. Use
// known_text instead where an unknown value has a sensible default.
template <size_t N>
Result<size_t> closed_set(const Json& v, std::string_view key,
                          const std::array<std::string_view, N>& texts) {
  if (!v.is_string()) return fail(fmt::format("field `{}` is not a string", key));
  const auto& s = v.get_ref<const std::string&>();
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == s) return i;
  }
  return fail(fmt::format("unknown {} `{}`", key, s));
}

// All or nothing: the first item that cannot be read fails the whole list with that item's error,
// and the items parsed before it are discarded. An empty list is a success. Compare
// readable_items, which keeps what it can.
template <class T, class F>
Result<std::vector<T>> list_of(const Json& v, std::string_view key, F&& parse_one) {
  if (!v.is_array()) return fail(fmt::format("field `{}` is not a list", key));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto parsed = parse_one(item);
    if (!parsed) return fail(std::move(parsed.error()));
    out.push_back(std::move(*parsed));
  }
  return out;
}

// A list whose unreadable items are skipped, as the protocol's reference reads the lists that
// agents extend (tool call content and locations, plan entries, commands, options): one item of a
// newer or sloppier agent never costs the person the rest. Not a list at all gives none.
template <class T, class F>
std::vector<T> readable_items(const Json& v, F&& parse_one) {
  std::vector<T> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // The kept items stay in their order, but the result may be shorter than the list that was
    // sent. The item's error is lost here; answer_options in the engine compares the two sizes to
    // log how many config options were skipped.
    if (auto parsed = parse_one(item)) out.push_back(std::move(*parsed));
  }
  return out;
}

// The index of a closed-set text, or none for another value (an extension of a later protocol
// version, or a mistake): the caller then takes the protocol's default.
template <size_t N>
std::optional<size_t> known_text(const Json& v, const std::array<std::string_view, N>& texts) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == s) return i;
  }
  return std::nullopt;
}

// An error from here costs one item and no more, as parse_tool_fields reads the content list
// through readable_items.
Result<ToolCallContent> parse_tool_content(const Json& j) {
  auto type = req_string(j, "type");
  if (!type) return fail(type.error());
  if (*type == "content") {
    const Json* c = member(j, "content");
    if (c == nullptr) return fail("missing field `content`");
    auto block = parse_content_block(*c);
    if (!block) return fail(block.error());
    return ContentToolContent{.content = std::move(*block)};
  }
  if (*type == "diff") {
    auto path = req_string(j, "path");
    // An absent or null oldText leaves old_text empty, which stays distinct from an empty string,
    // a text that was sent. newText has no such freedom and must be a string.
    auto old_text = opt_string(j, "oldText");
    auto new_text = req_string(j, "newText");
    if (!path) return fail(path.error());
    if (!old_text) return fail(old_text.error());
    if (!new_text) return fail(new_text.error());
    return DiffToolContent{.path = std::move(*path),
                           .old_text = std::move(*old_text),
                           .new_text = std::move(*new_text)};
  }
  if (*type == "terminal") {
    auto id = req_string(j, "terminalId");
    if (!id) return fail(id.error());
    return TerminalToolContent{.terminal_id = std::move(*id)};
  }
  return fail(fmt::format("unknown tool call content `{}`", *type));
}

Result<ToolCallLocation> parse_location(const Json& j) {
  auto path = req_string(j, "path");
  if (!path) return fail(path.error());
  ToolCallLocation loc{.path = std::move(*path)};
  // A line that is no line number (negative, fractional, too large) is left out: the path
  // alone still says where the tool works.
  if (const Json* line = present(j, "line")) {
    // The lower bound also catches huge unsigned numbers: one above the int64 maximum wraps to a
    // negative when read as int64_t. So 4294967295 is kept as the largest line, while 4294967296
    // and 18446744073709551615 are both left out.
    if (line->is_number_integer() && line->get<int64_t>() >= 0 &&
        line->get<int64_t>() <= std::numeric_limits<uint32_t>::max()) {
      loc.line = uint32_t(line->get<int64_t>());
    }
  }
  return loc;
}

// Reads the optional fields shared by tool_call and tool_call_update. Only the id must be
// readable; a field that is not is read as the protocol's default (an unknown kind as "other",
// an unknown status as pending), an unreadable content item or location is skipped, so the
// step still shows.
Result<ToolCallUpdate> parse_tool_fields(const Json& j) {
  auto id = req_string(j, "toolCallId");
  if (!id) return fail(id.error());
  ToolCallUpdate u{.tool_call_id = std::move(*id)};
  // A title of the wrong type is treated as not sent, so apply_to leaves the call's earlier title
  // in place.
  if (const Json* v = present(j, "title"); v != nullptr && v->is_string()) {
    u.title = v->get<std::string>();
  }
  if (const Json* v = present(j, "kind")) {
    // A kind that was sent but is unknown sets Other, and so overwrites an earlier kind when
    // applied; one that was not sent leaves `kind` unset and the earlier value stands. The same
    // holds for the status and Pending below.
    u.kind = ToolKind(known_text(*v, kKindWire).value_or(size_t(ToolKind::Other)));
  }
  if (const Json* v = present(j, "status")) {
    u.status =
        ToolCallStatus(known_text(*v, kStatusWire).value_or(size_t(ToolCallStatus::Pending)));
  }
  // An empty list and a missing one differ: `[]` sets an empty vector, with which apply_to clears
  // the call's content, while a member that is absent, null or no list leaves the content as it
  // was.
  if (const Json* v = present(j, "content"); v != nullptr && v->is_array()) {
    u.content = readable_items<ToolCallContent>(*v, parse_tool_content);
  }
  if (const Json* v = present(j, "locations"); v != nullptr && v->is_array()) {
    u.locations = readable_items<ToolCallLocation>(*v, parse_location);
  }
  // Raw input and output are copied as they came, whatever their JSON type; null alone counts as
  // not sent.
  if (const Json* v = present(j, "rawInput")) u.raw_input = *v;
  if (const Json* v = present(j, "rawOutput")) u.raw_output = *v;
  return u;
}

// Shared by the three message chunk kinds. A messageId of the wrong type fails the whole chunk,
// though an absent or null one is fine.
Result<ContentChunk> parse_chunk(const Json& j) {
  const Json* c = member(j, "content");
  if (c == nullptr) return fail("missing field `content`");
  auto block = parse_content_block(*c);
  if (!block) return fail(block.error());
  auto message_id = opt_string(j, "messageId");
  if (!message_id) return fail(message_id.error());
  return ContentChunk{.content = std::move(*block), .message_id = std::move(*message_id)};
}

Result<ConfigSelectOption> parse_select_option(const Json& j) {
  auto value = req_string(j, "value");
  auto name = req_string(j, "name");
  auto description = opt_string(j, "description");
  if (!value) return fail(value.error());
  if (!name) return fail(name.error());
  if (!description) return fail(description.error());
  return ConfigSelectOption{
      .value = std::move(*value), .name = std::move(*name), .description = std::move(*description)};
}

// A group needs its id, its name and a list of options. Values inside the list that cannot be read
// are skipped, so a group may come out with fewer values than were sent, or with none.
Result<ConfigSelectGroup> parse_select_group(const Json& j) {
  auto group = req_string(j, "group");
  auto name = req_string(j, "name");
  if (!group) return fail(group.error());
  if (!name) return fail(name.error());
  const Json* opts = member(j, "options");
  if (opts == nullptr) return fail("missing field `options`");
  if (!opts->is_array()) return fail("field `options` is not a list");
  return ConfigSelectGroup{
      .group = std::move(*group),
      .name = std::move(*name),
      .options = readable_items<ConfigSelectOption>(*opts, parse_select_option)};
}

// Keeps three cases apart that an optional would merge: `{}` gives Undefined, `{"title":null}`
// gives Null, and `{"title":"A"}` gives the text. An update can thus tell "not mentioned" from
// "set to null".
Result<MaybeText> maybe_text(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (v == nullptr) return MaybeText{Undefined{}};
  if (v->is_null()) return MaybeText{Null{}};
  if (!v->is_string()) return fail(fmt::format("field `{}` is not a string", key));
  return MaybeText{v->get<std::string>()};
}

}  // namespace

// These four lookups do no range check, so the value must be one the tables cover. Enum values
// made in this file are, because they come from a table index or a named default. The views point
// at string literals and stay valid for the whole run.
std::string_view wire_text(ToolKind kind) { return kKindWire[size_t(kind)]; }
std::string_view debug_name(ToolKind kind) { return kKindDebug[size_t(kind)]; }
std::string_view wire_text(ToolCallStatus status) { return kStatusWire[size_t(status)]; }
std::string_view debug_name(ToolCallStatus status) { return kStatusDebug[size_t(status)]; }

// Merges a sparse update into a call: a field that is set replaces the call's, an unset one leaves
// it alone. Lists are replaced whole, not appended to, so a call with two content items and an
// update with one ends with one. The ids are not compared; pairing an update with its call is up
// to the caller.
void ToolCallUpdate::apply_to(ToolCall& call) const {
  if (title) call.title = *title;
  if (kind) call.kind = *kind;
  if (status) call.status = *status;
  if (content) call.content = *content;
  if (locations) call.locations = *locations;
  if (raw_input) call.raw_input = *raw_input;
  if (raw_output) call.raw_output = *raw_output;
}

Result<ContentBlock> parse_content_block(const Json& j) {
  auto type = req_string(j, "type");
  if (!type) return fail(type.error());
  if (*type == "text") {
    auto text = req_string(j, "text");
    if (!text) return fail(text.error());
    return TextContent{.text = std::move(*text)};
  }
  if (*type == "image") {
    auto data = req_string(j, "data");
    auto mime = req_string(j, "mimeType");
    auto uri = opt_string(j, "uri");
    if (!data) return fail(data.error());
    if (!mime) return fail(mime.error());
    if (!uri) return fail(uri.error());
    return ImageContent{
        .data = std::move(*data), .mime_type = std::move(*mime), .uri = std::move(*uri)};
  }
  if (*type == "audio") {
    auto data = req_string(j, "data");
    auto mime = req_string(j, "mimeType");
    if (!data) return fail(data.error());
    if (!mime) return fail(mime.error());
    return AudioContent{.data = std::move(*data), .mime_type = std::move(*mime)};
  }
  // Both resource kinds keep the whole block, type member included, and none of their other
  // members is checked here. Code that reads `raw` must be ready for missing or mistyped ones.
  if (*type == "resource_link") return ResourceLinkContent{.raw = j};
  if (*type == "resource") return EmbeddedResourceContent{.raw = j};
  return fail(fmt::format("unknown content block `{}`", *type));
}

Result<SessionConfigOption> parse_config_option(const Json& j) {
  // Only selects are drawn as pickers; another type (a later version's "boolean") is not one.
  if (const Json* type = present(j, "type"); type != nullptr && *type != "select") {
    // The type is printed as compact JSON because it may not be a string: a type of 3 reads
    // "unknown option type 3". An option with no type, or a null one, passes as a select.
    return fail(fmt::format("unknown option type {}", support::to_compact(*type)));
  }
  auto id = req_string(j, "id");
  auto name = req_string(j, "name");
  auto description = opt_string(j, "description");
  auto category = opt_string(j, "category");
  auto current = req_string(j, "currentValue");
  if (!id) return fail(id.error());
  if (!name) return fail(name.error());
  if (!description) return fail(description.error());
  if (!category) return fail(category.error());
  if (!current) return fail(current.error());
  const Json* opts = member(j, "options");
  if (opts == nullptr) return fail("missing field `options`");
  if (!opts->is_array()) return fail("field `options` is not a list");
  SessionConfigOption out{.id = std::move(*id),
                          .name = std::move(*name),
                          .description = std::move(*description),
                          .category = std::move(*category),
                          .current_value = std::move(*current)};
  // Grouped values carry a "group" member; the protocol does not mix the two forms.
  bool grouped = !opts->empty() && member(opts->front(), "group") != nullptr;
  // The first item decides the form for the whole list. If it has a "group" member, each item is
  // parsed as a group, and a plain value further on fails the option for want of `group`. An empty
  // list counts as flat and gives an option without values.
  if (grouped) {
    auto groups = list_of<ConfigSelectGroup>(*opts, "options", parse_select_group);
    if (!groups) return fail(groups.error());
    out.options = std::move(*groups);
  } else {
    auto flat = list_of<ConfigSelectOption>(*opts, "options", parse_select_option);
    if (!flat) return fail(flat.error());
    out.options = std::move(*flat);
  }
  return out;
}

// A null pointer means the answer had no such member and gives an empty list, as does a value that
// is not a list. The result alone therefore doesn't tell "no options" from "none readable".
std::vector<SessionConfigOption> parse_config_options(const Json* j) {
  if (j == nullptr) return {};
  return readable_items<SessionConfigOption>(*j, parse_config_option);
}

// Picks the parser by the `sessionUpdate` text. An error, an unknown kind included, makes the
// engine log and drop that one notification; the session goes on.
Result<SessionUpdate> parse_session_update(const Json& j) {
  auto kind = req_string(j, "sessionUpdate");
  if (!kind) return fail(kind.error());
  const std::string& k = *kind;
  // The three chunk kinds have the same payload and differ only in the type that wraps it. That
  // type appears in no argument and cannot be deduced, hence the explicit `chunk.operator()<T>()`
  // calls below.
  auto chunk = [&]<class T>() -> Result<SessionUpdate> {
    auto c = parse_chunk(j);
    if (!c) return fail(c.error());
    return SessionUpdate{T{.chunk = std::move(*c)}};
  };
  if (k == "agent_message_chunk") return chunk.operator()<AgentMessageChunk>();
  if (k == "agent_thought_chunk") return chunk.operator()<AgentThoughtChunk>();
  if (k == "user_message_chunk") return chunk.operator()<UserMessageChunk>();
  if (k == "tool_call") {
    // A new call must carry a title string, which parse_tool_fields does not insist on. Checking
    // it first means apply_to below surely has a title to set.
    auto title = req_string(j, "title");
    if (!title) return fail(title.error());
    auto fields = parse_tool_fields(j);
    if (!fields) return fail(fields.error());
    // The id is set here because apply_to never touches it. Fields that the agent did not send
    // keep the defaults of ToolCall.
    ToolCall call{.tool_call_id = fields->tool_call_id};
    fields->apply_to(call);
    return SessionUpdate{ToolCallStarted{.call = std::move(call)}};
  }
  if (k == "tool_call_update") {
    auto fields = parse_tool_fields(j);
    if (!fields) return fail(fields.error());
    // Kept sparse, unlike a new call: the unset fields must survive so that apply_to can tell what
    // the agent changed.
    return SessionUpdate{ToolCallUpdated{.update = std::move(*fields)}};
  }
  if (k == "plan") {
    // Only a missing `entries` is an error. Null or another non-list value gets past this check
    // and gives an empty plan through readable_items.
    const Json* entries = member(j, "entries");
    if (entries == nullptr) return fail("missing field `entries`");
    auto list = readable_items<PlanEntry>(*entries, [](const Json& e) -> Result<PlanEntry> {
      auto content = req_string(e, "content");
      auto priority = req_string(e, "priority");
      auto status = req_string(e, "status");
      if (!content) return fail(content.error());
      if (!priority) return fail(priority.error());
      if (!status) return fail(status.error());
      return PlanEntry{.content = std::move(*content),
                       .priority = std::move(*priority),
                       .status = std::move(*status)};
    });
    return SessionUpdate{Plan{.entries = std::move(list)}};
  }
  if (k == "available_commands_update") {
    const Json* cmds = member(j, "availableCommands");
    if (cmds == nullptr) return fail("missing field `availableCommands`");
    auto list =
        readable_items<AvailableCommand>(*cmds, [](const Json& c) -> Result<AvailableCommand> {
          auto name = req_string(c, "name");
          auto description = req_string(c, "description");
          if (!name) return fail(name.error());
          if (!description) return fail(description.error());
          AvailableCommand out{.name = std::move(*name), .description = std::move(*description)};
          if (const Json* input = present(c, "input")) {
            // A hint of the wrong type is ignored and the command is still listed. An `input` that
            // is not an object has no members, so it ends without a hint too.
            if (auto hint = opt_string(*input, "hint")) out.input_hint = std::move(*hint);
          }
          return out;
        });
    return SessionUpdate{AvailableCommandsUpdate{.available_commands = std::move(list)}};
  }
  if (k == "current_mode_update") {
    auto id = req_string(j, "currentModeId");
    if (!id) return fail(id.error());
    return SessionUpdate{CurrentModeUpdate{.current_mode_id = std::move(*id)}};
  }
  if (k == "config_option_update") {
    const Json* opts = member(j, "configOptions");
    if (opts == nullptr) return fail("missing field `configOptions`");
    return SessionUpdate{ConfigOptionUpdate{.config_options = parse_config_options(opts)}};
  }
  if (k == "session_info_update") {
    auto title = maybe_text(j, "title");
    auto updated = maybe_text(j, "updatedAt");
    if (!title) return fail(title.error());
    if (!updated) return fail(updated.error());
    return SessionUpdate{
        SessionInfoUpdate{.title = std::move(*title), .updated_at = std::move(*updated)}};
  }
  if (k == "usage_update") {
    auto used = req_u64(j, "used");
    auto size = req_u64(j, "size");
    if (!used) return fail(used.error());
    if (!size) return fail(size.error());
    UsageUpdate u{.used = *used, .size = *size};
    // A cost that cannot be read is left out; the context figures still count.
    if (const Json* cost = present(j, "cost")) {
      const Json* amount = member(*cost, "amount");
      const Json* currency = member(*cost, "currency");
      // Both parts are needed: an amount without its currency gives no cost. A whole number is
      // accepted as well and stored as a double, so 2 becomes 2.0. If `cost` is not an object,
      // both pointers are null and it is left out.
      if (amount != nullptr && amount->is_number() && currency != nullptr &&
          currency->is_string()) {
        u.cost = Cost{.amount = amount->get<double>(), .currency = currency->get<std::string>()};
      }
    }
    return SessionUpdate{std::move(u)};
  }
  return fail(fmt::format("unknown session update `{}`", k));
}

// The session id is needed for routing: on_session_update uses it to send text to a title request,
// to the chat or nowhere.
Result<SessionNotification> parse_session_notification(const Json& params) {
  auto session = req_string(params, "sessionId");
  if (!session) return fail(session.error());
  const Json* update = member(params, "update");
  if (update == nullptr) return fail("missing field `update`");
  auto parsed = parse_session_update(*update);
  if (!parsed) return fail(parsed.error());
  return SessionNotification{.session_id = std::move(*session), .update = std::move(*parsed)};
}

// Failure here has an answer: on_request_permission replies to the agent with code -32602 and the
// person is not asked. The tool call follows the lenient rules of an update, so its title may be
// missing, but the options are read strictly. An empty option list is accepted.
Result<RequestPermission> parse_request_permission(const Json& params) {
  auto session = req_string(params, "sessionId");
  if (!session) return fail(session.error());
  const Json* call = member(params, "toolCall");
  if (call == nullptr) return fail("missing field `toolCall`");
  auto fields = parse_tool_fields(*call);
  if (!fields) return fail(fields.error());
  const Json* opts = member(params, "options");
  if (opts == nullptr) return fail("missing field `options`");
  auto list =
      list_of<PermissionOption>(*opts, "options", [](const Json& o) -> Result<PermissionOption> {
        auto id = req_string(o, "optionId");
        auto name = req_string(o, "name");
        if (!id) return fail(id.error());
        if (!name) return fail(name.error());
        const Json* kind = member(o, "kind");
        if (kind == nullptr) return fail("missing field `kind`");
        // An unknown kind has no default here, unlike a tool's kind: an option that can't be told
        // to allow or to reject fails the request, together with its readable options.
        // "allow_always" gives index 1, which the cast below turns into the enum's second value.
        auto k = closed_set(*kind, "kind", kPermKindWire);
        if (!k) return fail(k.error());
        return PermissionOption{.option_id = std::move(*id),
                                .name = std::move(*name),
                                .kind = PermissionOptionKind(*k)};
      });
  if (!list) return fail(list.error());
  return RequestPermission{.session_id = std::move(*session),
                           .tool_call = std::move(*fields),
                           .options = std::move(*list)};
}

}  // namespace engine::acp
