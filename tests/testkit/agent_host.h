// The chat's `ChatHost` for tests that run a real agent: the one a test names (the scripted agent,
// or opencode behind a stand-in), else `opencode acp` as the application starts it, and the global
// model the test gives, none by default. Counts the engines it started. For test programs that
// link the chat.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "chat/chat_host.h"
#include "engine/acp_engine.h"

namespace testkit {

class AgentHost final : public chat::manager::ChatHost {
 public:
  AgentHost() = default;
  explicit AgentHost(engine::acp::AgentLaunch launch) : launch(std::move(launch)) {}

  engine::EngineHandle spawn_engine(const std::string& workspace_id,
                                    const std::filesystem::path& folder,
                                    engine::EventSender events) override {
    ++spawned;
    if (!launch) return engine::acp::spawn_engine(workspace_id, folder, std::move(events));
    return engine::acp::spawn_engine(workspace_id, folder, std::move(events), *launch);
  }
  std::optional<std::string> default_model() const override { return model; }

  // Set before the chat opens; read by its threads.
  std::optional<engine::acp::AgentLaunch> launch;
  std::optional<std::string> model;
  std::atomic<int> spawned{0};
};

}  // namespace testkit
