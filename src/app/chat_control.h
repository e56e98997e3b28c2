// The chat manager as the commands' `ChatControl`: each call passed on as it stands.
#pragma once

#include "chat/manager.h"
#include "commands/chat_control.h"

namespace app {

// Lets the commands drive the chat through an abstract interface while the chat manager does the
// work. The object has no state of its own beyond a reference to the manager, so results, failures
// and empty optionals reach the caller exactly as the manager gave them. The manager must be
// created first and must outlive this object.
class ChatManagerControl final : public commands::ChatControl {
 public:
  explicit ChatManagerControl(chat::manager::ChatManager& chat) : m_chat(chat) {}

  support::Status ensure(const std::string& workspace_id,
                         const std::filesystem::path& folder) override {
    return m_chat.ensure(workspace_id, folder);
  }
  // Neither an empty `before_seq` nor the size of `limit` is checked or given a default here; the
  // manager receives both as the command sent them.
  support::Result<support::Json> page_json(const std::string& workspace_id,
                                           std::optional<int64_t> before_seq,
                                           int64_t limit) override {
    return m_chat.page_json(workspace_id, before_seq, limit);
  }
  support::Status new_session(const std::string& workspace_id, const std::filesystem::path& folder,
                              chat::model::SessionReason reason) override {
    return m_chat.new_session(workspace_id, folder, reason);
  }
  void close(const std::string& workspace_id) override { m_chat.close(workspace_id); }
  // `display` and `sent` are neighbours of the same type, so swapping them would still compile;
  // keep the order equal to the manager's `send`.
  support::Status send(const std::string& workspace_id, const std::filesystem::path& folder,
                       const std::string& display, const std::string& sent,
                       const std::vector<chat::model::Attachment>& attachments,
                       chat::model::TurnOrigin origin, const std::optional<std::string>& model,
                       const std::optional<std::string>& variant,
                       const std::optional<std::string>& agent) override {
    return m_chat.send(workspace_id, folder, display, sent, attachments, origin, model, variant,
                       agent);
  }
  void abort(const std::string& workspace_id) override { m_chat.abort(workspace_id); }
  // An empty `option_id` is passed on as empty, not turned into an empty string.
  void answer_permission(const std::string& workspace_id, const std::string& request_id,
                         const std::optional<std::string>& option_id) override {
    m_chat.answer_permission(workspace_id, request_id, option_id);
  }
  void set_config(const std::string& workspace_id, const std::string& option_id,
                  const std::string& value) override {
    m_chat.set_config(workspace_id, option_id, value);
  }
  std::optional<engine::GeneratedTitle> generate_title(const std::string& workspace_id,
                                                       const std::filesystem::path& folder,
                                                       const std::string& text) override {
    return m_chat.generate_title(workspace_id, folder, text);
  }

 private:
  chat::manager::ChatManager& m_chat;
};

}  // namespace app
