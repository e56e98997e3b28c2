// Fills the supervisor's chat ports from the real chat manager. Header only, so that
// gk_supervisor does not link the chat (and with it the agent engine); the application includes
// it where it builds the supervisor.
#pragma once

#include <optional>

#include "chat/manager.h"
#include "supervisor/ports.h"

namespace supervisor {

// `chat` must outlive the supervisor (the application owns both).
inline void wire_chat(SupervisorPorts& ports, chat::manager::ChatManager& chat) {
  ports.send_autofix = [&chat](const std::string& workspace_id, const std::string& folder,
                               const std::string& display_text, const std::string& text) {
    return chat.send(workspace_id, folder, display_text, text, {}, chat::model::TurnOrigin::Autofix,
                     std::nullopt, std::nullopt, std::nullopt);
  };
  ports.subscribe_turns = [&chat] {
    return turn_source<chat::manager::TurnEvent>(
        chat.subscribe_turns(), [](const chat::manager::TurnEvent& event) {
          return TurnEvent{
              .workspace_id = event.workspace_id, .origin = event.origin, .status = event.status};
        });
  };
}

}  // namespace supervisor
