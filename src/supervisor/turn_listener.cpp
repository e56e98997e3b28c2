// The turn listener: follows the chat's turn events on a blocking-pool thread of its own and
// applies each to the workspace's activity (activity.cpp).
#include <fmt/format.h>

#include <chrono>

#include "supervisor/workspace_tracker.h"
#include "support/log.h"

namespace supervisor {

namespace {

constexpr std::chrono::milliseconds kListenerWake{250};  // how soon the listener notices stop()

}  // namespace

// Holds the supervisor only while it applies an event, so dropping the last handle ends the
// listener at its next wake-up.
void WorkspaceTracker::listen(const std::weak_ptr<WorkspaceTracker>& weak,
                              support::Broadcast<TurnEvent>::Receiver turns) {
  for (;;) {
    auto got = turns.recv_for(kListenerWake);
    auto self = weak.lock();
    if (!self || self->m_stopping) return finish_listening(self);
    if (auto* event = std::get_if<TurnEvent>(&got)) {
      self->on_turn_event(*event);
    } else if (auto* lagged = std::get_if<support::chan::Lagged>(&got)) {
      // Falling behind must not end tracking: later turns still need their phase and notices.
      logx::log("pr",
                fmt::format("turn listener fell behind: missed {} turn event(s)", lagged->missed));
    } else if (std::holds_alternative<support::chan::Closed>(got)) {
      return finish_listening(self);
    }
  }
}

void WorkspaceTracker::finish_listening(const std::shared_ptr<WorkspaceTracker>& self) {
  if (!self) return;
  std::lock_guard lock(self->m_driver_mutex);
  self->m_listener_running = false;
  self->m_driver_cv.notify_all();
}

}  // namespace supervisor
