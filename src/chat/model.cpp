#include "chat/model.h"

#include <array>

namespace chat::model {
namespace {

constexpr std::array<std::string_view, 6> kTurnStatus = {
    "queued", "streaming", "awaitingPermission", "completed", "cancelled", "failed"};
constexpr std::array<std::string_view, 5> kTurnOrigin = {"user", "slash", "lifecycle", "init",
                                                         "autofix"};
constexpr std::array<std::string_view, 4> kToolStatus = {"pending", "running", "completed",
                                                         "failed"};
constexpr std::array<std::string_view, 3> kSystemKind = {"info", "success", "error"};
constexpr std::array<std::string_view, 4> kSessionReason = {"started", "compacted", "cleared",
                                                            "reloaded"};

template <class E, size_t N>
std::optional<E> find_text(const std::array<std::string_view, N>& texts, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == s) return E(i);
  }
  return std::nullopt;
}

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class T>
Json opt_record(const std::optional<T>& v) {
  return v ? to_json(*v) : Json(nullptr);
}

template <class T>
Json list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::string_view to_text(TurnStatus v) { return kTurnStatus[size_t(v)]; }
std::string_view to_text(TurnOrigin v) { return kTurnOrigin[size_t(v)]; }
std::string_view to_text(ToolStatus v) { return kToolStatus[size_t(v)]; }
std::string_view to_text(SystemKind v) { return kSystemKind[size_t(v)]; }
std::string_view to_text(SessionReason v) { return kSessionReason[size_t(v)]; }

std::optional<TurnStatus> turn_status_from_text(std::string_view s) {
  return find_text<TurnStatus>(kTurnStatus, s);
}
std::optional<TurnOrigin> turn_origin_from_text(std::string_view s) {
  return find_text<TurnOrigin>(kTurnOrigin, s);
}
std::optional<ToolStatus> tool_status_from_text(std::string_view s) {
  return find_text<ToolStatus>(kToolStatus, s);
}
std::optional<SystemKind> system_kind_from_text(std::string_view s) {
  return find_text<SystemKind>(kSystemKind, s);
}
std::optional<SessionReason> session_reason_from_text(std::string_view s) {
  return find_text<SessionReason>(kSessionReason, s);
}

bool is_final(TurnStatus status) {
  return status == TurnStatus::Completed || status == TurnStatus::Cancelled ||
         status == TurnStatus::Failed;
}

const std::string& block_id(const Block& block) {
  return std::visit([](const auto& b) -> const std::string& { return b.block_id; }, block);
}

Json to_json(const Attachment& v) {
  Json j = Json::object();
  j["mime"] = v.mime;
  j["url"] = v.url;
  j["filename"] = opt(v.filename);
  return j;
}

Json to_json(const Usage& v) {
  Json j = Json::object();
  j["input"] = opt(v.input);
  j["output"] = opt(v.output);
  j["reasoning"] = opt(v.reasoning);
  j["cacheRead"] = opt(v.cache_read);
  j["cacheWrite"] = opt(v.cache_write);
  return j;
}

Json to_json(const CollapseSummary& v) {
  Json j = Json::object();
  j["collapsed"] = v.collapsed;
  j["stepCount"] = v.step_count;
  j["filesEdited"] = text_list(v.files_edited);
  j["commandsRun"] = v.commands_run;
  j["headline"] = v.headline;
  return j;
}

Json to_json(const DiffBlock& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["oldText"] = opt(v.old_text);
  j["newText"] = v.new_text;
  return j;
}

Json to_json(const ToolLocation& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["line"] = opt(v.line);
  return j;
}

Json to_json(const ToolBlock& v) {
  Json j = Json::object();
  j["blockId"] = v.block_id;
  j["callId"] = v.call_id;
  j["name"] = v.name;
  j["title"] = opt(v.title);
  j["status"] = to_text(v.status);
  j["input"] = v.input;
  j["output"] = opt(v.output);
  j["diff"] = opt_record(v.diff);
  j["locations"] = list(v.locations);
  j["rawOutput"] = v.raw_output ? *v.raw_output : Json(nullptr);
  j["startedAt"] = opt(v.started_at);
  j["endedAt"] = opt(v.ended_at);
  return j;
}

Json to_json(const Block& v) {
  Json j = Json::object();
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, TextBlock> || std::is_same_v<T, ReasoningBlock>) {
          j["type"] = std::is_same_v<T, TextBlock> ? "text" : "reasoning";
          j["block_id"] = b.block_id;
          j["text"] = b.text;
        } else if constexpr (std::is_same_v<T, ToolBlock>) {
          j["type"] = "tool";
          Json fields = to_json(b);
          for (auto& [key, value] : fields.items()) j[key] = std::move(value);
        } else {
          static_assert(std::is_same_v<T, FileBlock>);
          j["type"] = "file";
          j["block_id"] = b.block_id;
          j["name"] = opt(b.name);
          j["mime"] = opt(b.mime);
          j["url"] = b.url;
        }
      },
      v);
  return j;
}

Json to_json(const Entry& v) {
  Json j = Json::object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UserEntry>) {
          j["type"] = "user";
          j["seq"] = e.seq;
          j["entryId"] = e.entry_id;
          j["display"] = e.display;
          j["sent"] = e.sent;
          j["attachments"] = list(e.attachments);
          j["model"] = opt(e.model);
          j["variant"] = opt(e.variant);
          j["agent"] = opt(e.agent);
          j["origin"] = to_text(e.origin);
          j["createdAt"] = e.created_at;
        } else if constexpr (std::is_same_v<T, AssistantEntry>) {
          j["type"] = "assistant";
          j["seq"] = e.seq;
          j["entryId"] = e.entry_id;
          j["engineSessionId"] = opt(e.engine_session_id);
          j["status"] = to_text(e.status);
          j["origin"] = to_text(e.origin);
          j["blocks"] = list(e.blocks);
          j["summary"] = to_json(e.summary);
          j["usage"] = opt_record(e.usage);
          j["startedAt"] = e.started_at;
          j["endedAt"] = opt(e.ended_at);
        } else {
          static_assert(std::is_same_v<T, SystemEntry>);
          j["type"] = "system";
          j["seq"] = e.seq;
          j["entryId"] = e.entry_id;
          j["kind"] = to_text(e.kind);
          j["text"] = e.text;
          j["createdAt"] = e.created_at;
        }
      },
      v);
  return j;
}

Json to_json(const ConfigChoice& v) {
  Json j = Json::object();
  j["value"] = v.value;
  j["name"] = v.name;
  j["description"] = opt(v.description);
  j["group"] = opt(v.group);
  return j;
}

Json to_json(const ConfigOption& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["description"] = opt(v.description);
  j["category"] = opt(v.category);
  j["currentValue"] = v.current_value;
  j["choices"] = list(v.choices);
  return j;
}

Json to_json(const std::vector<ConfigOption>& v) { return list(v); }

std::string to_json_text(const Entry& entry) { return support::to_compact(to_json(entry)); }

}  // namespace chat::model
