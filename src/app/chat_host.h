// `OpencodeChatHost`: the chat's `ChatHost` as the application runs it: every workspace's engine is
// `opencode acp` in its folder, and a new session's last fallback model is the one the global
// OpenCode configuration names.
#pragma once

#include "chat/chat_host.h"
#include "engine/acp_engine.h"
#include "engine/opencode_config.h"

namespace app {

class OpencodeChatHost final : public chat::manager::ChatHost {
 public:
  engine::EngineHandle spawn_engine(const std::string& workspace_id,
                                    const std::filesystem::path& folder,
                                    engine::EventSender events) override {
    return engine::acp::spawn_engine(workspace_id, folder, std::move(events));
  }
  std::optional<std::string> default_model() const override {
    return config::get_default_model(config::global_dir());
  }
};

}  // namespace app
