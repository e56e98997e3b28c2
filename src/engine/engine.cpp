#include "engine/engine.h"

#include "engine/debug_text.h"
#include "engine/engine_control.h"

namespace engine {

std::string debug_text(const StopKind& stop) {
  if (stop.is<StopKind::Completed>()) return "Completed";
  if (stop.is<StopKind::Cancelled>()) return "Cancelled";
  if (stop.is<StopKind::Refusal>()) return "Refusal";
  return "Error(" + debug_quote(stop.get_if<StopKind::Error>()->text) + ")";
}

EngineHandle::EngineHandle(CommandSender commands, std::shared_ptr<detail::EngineControl> control)
    : m_commands(std::move(commands)), m_control(std::move(control)) {}

EngineHandle::EngineHandle(EngineHandle&& other) noexcept
    : m_commands(std::move(other.m_commands)), m_control(std::move(other.m_control)) {}

EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this != &other) {
    drop();
    m_commands = std::move(other.m_commands);
    m_control = std::move(other.m_control);
  }
  return *this;
}

EngineHandle::~EngineHandle() { drop(); }

void EngineHandle::send(EngineCommand command) const {
  m_commands.send(detail::LoopInput(std::move(command)));
}

bool EngineHandle::ended() const { return !m_control || m_control->ended(); }

void EngineHandle::drop() {
  if (!m_control) return;
  // Flagged first, so the task that takes the Shutdown does not report Closed either.
  m_control->aborted.store(true);
  m_commands.send(detail::LoopInput(EngineCommand(EngineCommand::Shutdown{})));
  m_control->abort();
  // Quick once aborted: the agent is killed, and what waits on it or on the chat gives up.
  if (m_control->task.joinable()) m_control->task.join();
  m_control.reset();
  m_commands = CommandSender();
}

}  // namespace engine
