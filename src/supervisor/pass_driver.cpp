// Construction, start and stop of the supervisor's background work, and the pass driver: passes
// one at a time on the blocking pool, a pass asked for during one run once after it, and the
// 5-second loop between passes. The turn listener is in turn_listener.cpp.
#include <chrono>

#include "supervisor/workspace_tracker.h"

namespace supervisor {

namespace {

int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WorkspaceTracker::WorkspaceTracker(const support::Emitter& emitter, support::Runtime& runtime,
                                   project::Registry& registry, Peers peers)
    : m_emitter(emitter), m_rt(runtime), m_registry(registry), m_peers(std::move(peers)) {
  if (!m_peers.clock) m_peers.clock = steady_now_ms;
}

WorkspaceTracker::~WorkspaceTracker() { m_loop_timer.cancel(); }

void WorkspaceTracker::spawn() {
  // Subscribed before returning, so no turn event published after start-up is missed.
  auto turns =
      std::make_shared<support::Broadcast<TurnEvent>::Receiver>(m_peers.chat.subscribe_turns());
  {
    std::lock_guard lock(m_driver_mutex);
    m_loop_on = true;
    m_listener_running = true;
  }
  m_rt.spawn_blocking([weak = weak_from_this(), turns] { listen(weak, std::move(*turns)); });
  request_pass();
}

void WorkspaceTracker::request_pass() {
  {
    std::lock_guard lock(m_driver_mutex);
    if (m_stopping) return;
    if (m_driver_running) {
      m_rerun = true;
      return;
    }
    m_driver_running = true;
  }
  auto self = shared_from_this();
  m_rt.spawn_blocking([self] { self->drive_passes(); });
}

void WorkspaceTracker::drive_passes() {
  for (;;) {
    reconcile();
    std::lock_guard lock(m_driver_mutex);
    if (m_rerun && !m_stopping) {
      m_rerun = false;
      continue;
    }
    m_rerun = false;
    m_driver_running = false;
    if (m_loop_on && !m_stopping) {
      m_loop_timer.cancel();
      std::weak_ptr<WorkspaceTracker> weak = weak_from_this();
      m_loop_timer = m_rt.after(kLoopPause, [weak] {
        if (auto self = weak.lock()) self->request_pass();
      });
    }
    m_driver_cv.notify_all();
    return;
  }
}

void WorkspaceTracker::wait_idle() {
  std::unique_lock lock(m_driver_mutex);
  m_driver_cv.wait(lock, [&] { return !m_driver_running; });
}

void WorkspaceTracker::stop() {
  m_stopping = true;
  std::unique_lock lock(m_driver_mutex);
  m_loop_on = false;
  m_loop_timer.cancel();
  m_driver_cv.wait(lock, [&] { return !m_driver_running && !m_listener_running; });
}

}  // namespace supervisor
