// `ChatHost`: what the chat asks of the application that runs it: an agent engine for a workspace,
// and the model a new session falls back to when neither the workspace nor its project names one.
// Declared here, by its user; the application implements it (app/chat_host.h) on `opencode acp`
// and the global OpenCode configuration, and a test fakes it with engines of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace chat::manager {

class ChatHost {
 public:
  virtual ~ChatHost() = default;

  // Starts the workspace's engine in `folder`; its events go to `events`. Called with the chat's
  // workspace lock held, so it returns at once (the engine's failures arrive as its events).
  virtual engine::EngineHandle spawn_engine(const std::string& workspace_id,
                                            const std::filesystem::path& folder,
                                            engine::EventSender events) = 0;
  // The last fallback for a new session's model; none leaves the agent's own choice.
  virtual std::optional<std::string> default_model() const = 0;
};

}  // namespace chat::manager
