#include "chat/model.h"

#include <array>
#include <charconv>
#include <type_traits>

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

// --- stored text ------------------------------------------------------------------------------
//
// A streaming answer is rewritten many times a second, so the stored text is written straight
// from the records rather than through a Json tree. The bytes are exactly those of
// to_compact(to_json(entry)): same keys, same order, same forms.
namespace {

class ObjectText {
 public:
  explicit ObjectText(std::string& out) : m_out(out) { m_out.push_back('{'); }
  ~ObjectText() { m_out.push_back('}'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // Writes `"key":`; keys are plain identifiers that need no escaping.
  std::string& key(std::string_view key) {
    if (!m_first) m_out.push_back(',');
    m_first = false;
    m_out.push_back('"');
    m_out.append(key);
    m_out.append("\":", 2);
    return m_out;
  }

 private:
  std::string& m_out;
  bool m_first = true;
};

void put(std::string& out, const Attachment& v);
void put(std::string& out, const Usage& v);
void put(std::string& out, const CollapseSummary& v);
void put(std::string& out, const DiffBlock& v);
void put(std::string& out, const ToolLocation& v);
void put(std::string& out, const Block& v);

void put(std::string& out, std::string_view v) { support::append_string(out, v); }
void put(std::string& out, const std::string& v) { support::append_string(out, v); }
void put(std::string& out, const char* v) { support::append_string(out, v); }
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const Json& v) { support::append_compact(out, v); }

template <class T>
requires std::is_integral_v<T>
void put(std::string& out, T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (v) {
    put(out, *v);
  } else {
    out += "null";
  }
}

void put(std::string& out, const Attachment& v) {
  ObjectText o(out);
  put(o.key("mime"), v.mime);
  put(o.key("url"), v.url);
  put(o.key("filename"), v.filename);
}

void put(std::string& out, const Usage& v) {
  ObjectText o(out);
  put(o.key("input"), v.input);
  put(o.key("output"), v.output);
  put(o.key("reasoning"), v.reasoning);
  put(o.key("cacheRead"), v.cache_read);
  put(o.key("cacheWrite"), v.cache_write);
}

template <class T>
void put(std::string& out, const std::vector<T>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    put(out, items[i]);
  }
  out.push_back(']');
}

void put(std::string& out, const CollapseSummary& v) {
  ObjectText o(out);
  put(o.key("collapsed"), v.collapsed);
  put(o.key("stepCount"), v.step_count);
  put(o.key("filesEdited"), v.files_edited);
  put(o.key("commandsRun"), v.commands_run);
  put(o.key("headline"), v.headline);
}

void put(std::string& out, const DiffBlock& v) {
  ObjectText o(out);
  put(o.key("path"), v.path);
  put(o.key("oldText"), v.old_text);
  put(o.key("newText"), v.new_text);
}

void put(std::string& out, const ToolLocation& v) {
  ObjectText o(out);
  put(o.key("path"), v.path);
  put(o.key("line"), v.line);
}

void put(std::string& out, const Block& v) {
  ObjectText o(out);
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, TextBlock> || std::is_same_v<T, ReasoningBlock>) {
          put(o.key("type"), std::is_same_v<T, TextBlock> ? "text" : "reasoning");
          put(o.key("block_id"), b.block_id);
          put(o.key("text"), b.text);
        } else if constexpr (std::is_same_v<T, ToolBlock>) {
          put(o.key("type"), "tool");
          put(o.key("blockId"), b.block_id);
          put(o.key("callId"), b.call_id);
          put(o.key("name"), b.name);
          put(o.key("title"), b.title);
          put(o.key("status"), to_text(b.status));
          put(o.key("input"), b.input);
          put(o.key("output"), b.output);
          put(o.key("diff"), b.diff);
          put(o.key("locations"), b.locations);
          put(o.key("rawOutput"), b.raw_output);
          put(o.key("startedAt"), b.started_at);
          put(o.key("endedAt"), b.ended_at);
        } else {
          static_assert(std::is_same_v<T, FileBlock>);
          put(o.key("type"), "file");
          put(o.key("block_id"), b.block_id);
          put(o.key("name"), b.name);
          put(o.key("mime"), b.mime);
          put(o.key("url"), b.url);
        }
      },
      v);
}

// A first guess at the text's size, so that a long answer is not copied on every growth step.
std::size_t size_hint(const Entry& entry) {
  const auto* assistant = std::get_if<AssistantEntry>(&entry);
  if (assistant == nullptr) return 512;
  std::size_t size = 512;
  for (const Block& block : assistant->blocks) {
    size += 160;
    if (const auto* text = std::get_if<TextBlock>(&block)) size += text->text.size();
    if (const auto* reasoning = std::get_if<ReasoningBlock>(&block)) size += reasoning->text.size();
  }
  return size;
}

}  // namespace

std::string to_json_text(const Entry& entry) {
  std::string out;
  out.reserve(size_hint(entry));
  {
    ObjectText o(out);
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, UserEntry>) {
            put(o.key("type"), "user");
            put(o.key("seq"), e.seq);
            put(o.key("entryId"), e.entry_id);
            put(o.key("display"), e.display);
            put(o.key("sent"), e.sent);
            put(o.key("attachments"), e.attachments);
            put(o.key("model"), e.model);
            put(o.key("variant"), e.variant);
            put(o.key("agent"), e.agent);
            put(o.key("origin"), to_text(e.origin));
            put(o.key("createdAt"), e.created_at);
          } else if constexpr (std::is_same_v<T, AssistantEntry>) {
            put(o.key("type"), "assistant");
            put(o.key("seq"), e.seq);
            put(o.key("entryId"), e.entry_id);
            put(o.key("engineSessionId"), e.engine_session_id);
            put(o.key("status"), to_text(e.status));
            put(o.key("origin"), to_text(e.origin));
            put(o.key("blocks"), e.blocks);
            put(o.key("summary"), e.summary);
            put(o.key("usage"), e.usage);
            put(o.key("startedAt"), e.started_at);
            put(o.key("endedAt"), e.ended_at);
          } else {
            static_assert(std::is_same_v<T, SystemEntry>);
            put(o.key("type"), "system");
            put(o.key("seq"), e.seq);
            put(o.key("entryId"), e.entry_id);
            put(o.key("kind"), to_text(e.kind));
            put(o.key("text"), e.text);
            put(o.key("createdAt"), e.created_at);
          }
        },
        entry);
  }
  return out;
}

}  // namespace chat::model
