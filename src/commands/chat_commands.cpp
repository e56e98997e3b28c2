// The chat commands: each finds the workspace's folder where the chat
// needs it, maps argument texts to chat enumerations, and makes one
// or two calls into the chat.
#include "commands/answer.h"
#include "commands/chat_control.h"
#include "commands/install.h"
#include "commands/workspace_folder.h"
#include "project/registry.h"

namespace commands {
namespace {

using chat::model::SessionReason;
using chat::model::TurnOrigin;
using support::Json;
using support::Result;

constexpr int64_t kPageSize = 50;

ChatControl& chat_of(Invocation& in) { return *in.services().chat; }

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

}  // namespace

void install_chat_commands(Dispatcher& d) {
  d.add<ChatOpen>([](Invocation& in, const ChatOpen& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    auto folder = in.services().registry->workspace_path(id);
    if (!folder) return support::fail("unknown workspace");
    if (auto ok = chat_of(in).ensure(id, *folder); !ok) return support::fail(ok.error());
    return chat_of(in).page_json(id, std::nullopt, kPageSize);
  });
  d.add<ChatHistory>([](Invocation& in, const ChatHistory& args) -> Result<Json> {
    return chat_of(in).page_json(args.workspace_id, args.before_seq, kPageSize);
  });
  d.add<ChatSend>([](Invocation& in, const ChatSend& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    // Checked before the manager is asked: an agent already running in a deleted folder can
    // only fail the turn with an error that says nothing of the folder.
    auto folder = workspace_folder(*in.services().registry, id);
    if (!folder) return support::fail(folder.error());
    if (!*folder) return support::fail("unknown workspace");
    return answer(chat_of(in).send(id, **folder, args.display, args.sent, args.attachments,
                                   origin_from(args.origin), args.model, args.variant, args.agent));
  });
  d.add<ChatAbort>([](Invocation& in, const ChatAbort& args) -> Result<Json> {
    chat_of(in).abort(args.workspace_id);
    return Json();
  });
  d.add<ChatAnswerPermission>([](Invocation& in, const ChatAnswerPermission& args) -> Result<Json> {
    chat_of(in).answer_permission(args.workspace_id, args.request_id, args.option_id);
    return Json();
  });
  d.add<ChatNewSession>([](Invocation& in, const ChatNewSession& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    // A new session starts an agent in the folder: one that is gone is said so instead.
    auto folder = workspace_folder(*in.services().registry, id);
    if (!folder) return support::fail(folder.error());
    if (!*folder) return support::fail("unknown workspace");
    return answer(chat_of(in).new_session(id, **folder, reason_from(args.reason)));
  });
  d.add<ChatSetConfig>([](Invocation& in, const ChatSetConfig& args) -> Result<Json> {
    chat_of(in).set_config(args.workspace_id, args.id, args.value);
    return Json();
  });
  d.add<ChatGenerateTitle>([](Invocation& in, const ChatGenerateTitle& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    auto folder = in.services().registry->workspace_path(id);
    if (!folder) return support::fail("unknown workspace");
    auto title = chat_of(in).generate_title(id, *folder, args.text);
    return support::to_json(title);
  });
}

}  // namespace commands
