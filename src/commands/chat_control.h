// `ChatControl`: the chat as the commands drive it: a workspace's conversation opened and read in
// pages, its turns sent, stopped and answered, its session renewed or configured, a title asked
// for, and its agent ended when the workspace goes. The application adapts the chat manager to it
// (app/service_controls.h); a test fakes it. Every function may be called from any thread; the
// meaning of each is the chat manager's (chat/manager.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat/model.h"
#include "engine/engine.h"
#include "support/json/json.h"
#include "support/result.h"

namespace commands {

class ChatControl {
 public:
  virtual ~ChatControl() = default;

  // Loads or creates the workspace's conversation and starts its agent when none runs.
  [[nodiscard]] virtual support::Status ensure(const std::string& workspace_id,
                                               const std::filesystem::path& folder) = 0;
  // The page of the workspace's chat that chat_open (newest) and chat_history answer.
  [[nodiscard]] virtual support::Result<support::Json> page_json(const std::string& workspace_id,
                                                                 std::optional<int64_t> before_seq,
                                                                 int64_t limit) = 0;
  [[nodiscard]] virtual support::Status new_session(const std::string& workspace_id,
                                                    const std::filesystem::path& folder,
                                                    chat::model::SessionReason reason) = 0;
  // Ends the workspace's agent for good (its folder is going away).
  virtual void close(const std::string& workspace_id) = 0;
  [[nodiscard]] virtual support::Status send(
      const std::string& workspace_id, const std::filesystem::path& folder,
      const std::string& display, const std::string& sent,
      const std::vector<chat::model::Attachment>& attachments, chat::model::TurnOrigin origin,
      const std::optional<std::string>& model, const std::optional<std::string>& variant,
      const std::optional<std::string>& agent) = 0;
  virtual void abort(const std::string& workspace_id) = 0;
  virtual void answer_permission(const std::string& workspace_id, const std::string& request_id,
                                 const std::optional<std::string>& option_id) = 0;
  virtual void set_config(const std::string& workspace_id, const std::string& option_id,
                          const std::string& value) = 0;
  virtual std::optional<engine::GeneratedTitle> generate_title(const std::string& workspace_id,
                                                               const std::filesystem::path& folder,
                                                               const std::string& text) = 0;
};

}  // namespace commands
