// The chat commands: each finds the workspace's folder where the chat
// manager needs it, maps argument texts to chat enumerations, and makes one
// or two calls into the manager.
#include "chat/manager.h"
#include "commands/answer.h"
#include "commands/install.h"
#include "commands/workspace_folder.h"
#include "project/registry.h"

namespace commands {
namespace {

using chat::manager::ChatManager;
using chat::model::SessionReason;
using chat::model::TurnOrigin;
using support::Json;
using support::Result;

constexpr int64_t kPageSize = 50;

ChatManager& chat_of(Invocation& in) { return *in.services().chat; }

// Exact, case-sensitive: anything else, "user" included, is the user's turn.
TurnOrigin origin_from(const std::optional<std::string>& text) {
  if (!text) return TurnOrigin::User;
  if (*text == "slash") return TurnOrigin::Slash;
  if (*text == "lifecycle") return TurnOrigin::Lifecycle;
  if (*text == "init") return TurnOrigin::Init;
  if (*text == "autofix") return TurnOrigin::Autofix;
  return TurnOrigin::User;
}

SessionReason reason_from(const std::optional<std::string>& text) {
  return text && *text == "compacted" ? SessionReason::Compacted : SessionReason::Cleared;
}

Result<std::vector<chat::model::Attachment>> attachments_from(const Json& value) {
  std::vector<chat::model::Attachment> out;
  if (!value.is_array()) return out;  // absent or null; anything else was refused by the check
  for (const Json& item : value) {
    auto attachment = chat::model::attachment_from_json(item);
    if (!attachment) return support::fail(attachment.error());
    out.push_back(std::move(*attachment));
  }
  return out;
}

}  // namespace

void install_chat_commands(Dispatcher& d) {
  d.add("chat_open", [](Invocation& in) -> Result<Json> {
    const std::string id = in.text("workspaceId");
    auto folder = in.services().registry->workspace_path(id);
    if (!folder) return support::fail("unknown workspace");
    if (auto ok = chat_of(in).ensure(id, *folder); !ok) return support::fail(ok.error());
    return chat_of(in).page_json(id, std::nullopt, kPageSize);
  });
  d.add("chat_history", [](Invocation& in) -> Result<Json> {
    return chat_of(in).page_json(in.text("workspaceId"), in.integer("beforeSeq"), kPageSize);
  });
  d.add("chat_send", [](Invocation& in) -> Result<Json> {
    const std::string id = in.text("workspaceId");
    // Checked before the manager is asked: an agent already running in a deleted folder can
    // only fail the turn with an error that says nothing of the folder.
    auto folder = workspace_folder(*in.services().registry, id);
    if (!folder) return support::fail(folder.error());
    if (!*folder) return support::fail("unknown workspace");
    auto attachments = attachments_from(in.raw("attachments"));
    if (!attachments) return support::fail(attachments.error());
    return answer(chat_of(in).send(id, **folder, in.text("display"), in.text("sent"), *attachments,
                                   origin_from(in.optional_text("origin")),
                                   in.optional_text("model"), in.optional_text("variant"),
                                   in.optional_text("agent")));
  });
  d.add("chat_abort", [](Invocation& in) -> Result<Json> {
    chat_of(in).abort(in.text("workspaceId"));
    return Json();
  });
  d.add("chat_answer_permission", [](Invocation& in) -> Result<Json> {
    chat_of(in).answer_permission(in.text("workspaceId"), in.text("requestId"),
                                  in.optional_text("optionId"));
    return Json();
  });
  d.add("chat_new_session", [](Invocation& in) -> Result<Json> {
    const std::string id = in.text("workspaceId");
    // A new session starts an agent in the folder: one that is gone is said so instead.
    auto folder = workspace_folder(*in.services().registry, id);
    if (!folder) return support::fail(folder.error());
    if (!*folder) return support::fail("unknown workspace");
    return answer(chat_of(in).new_session(id, **folder, reason_from(in.optional_text("reason"))));
  });
  d.add("chat_set_config", [](Invocation& in) -> Result<Json> {
    chat_of(in).set_config(in.text("workspaceId"), in.text("id"), in.text("value"));
    return Json();
  });
  d.add("chat_generate_title", [](Invocation& in) -> Result<Json> {
    const std::string id = in.text("workspaceId");
    auto folder = in.services().registry->workspace_path(id);
    if (!folder) return support::fail("unknown workspace");
    auto title = chat_of(in).generate_title(id, *folder, in.text("text"));
    return support::to_json(title);
  });
}

}  // namespace commands
