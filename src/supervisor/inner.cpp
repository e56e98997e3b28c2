// Construction and the background work of the supervisor: the pass driver with its 5-second
// loop, and the turn listener.
#include "supervisor/inner.h"

#include <fmt/format.h>

#include <chrono>

#include "support/log.h"

namespace supervisor {

namespace {

constexpr std::chrono::milliseconds kListenerWake{250};  // how soon the listener notices stop()

int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Inner::Inner(const support::Emitter& emitter, support::Runtime& runtime,
             project::Registry& registry, SupervisorPorts ports)
    : m_emitter(emitter), m_rt(runtime), m_registry(registry), m_ports(std::move(ports)) {
  if (!m_ports.clock) m_ports.clock = steady_now_ms;
  if (!m_ports.usage_event) m_ports.usage_event = [](auto, auto, const auto&) {};
}

Inner::~Inner() { m_loop_timer.cancel(); }

void Inner::spawn() {
  // Subscribed before returning, so no turn event published after start-up is missed.
  TurnSource source = m_ports.subscribe_turns ? m_ports.subscribe_turns() : TurnSource{};
  {
    std::lock_guard lock(m_driver_mutex);
    m_loop_on = true;
    if (source) m_listener_running = true;
  }
  if (source) {
    m_rt.spawn_blocking(
        [weak = weak_from_this(), source = std::move(source)] { listen(weak, source); });
  }
  request_pass();
}

// Holds the supervisor only while it applies an event, so dropping the last handle ends the
// listener at its next wake-up.
void Inner::listen(const std::weak_ptr<Inner>& weak, const TurnSource& source) {
  for (;;) {
    TurnReceive got = source(kListenerWake);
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

void Inner::finish_listening(const std::shared_ptr<Inner>& self) {
  if (!self) return;
  std::lock_guard lock(self->m_driver_mutex);
  self->m_listener_running = false;
  self->m_driver_cv.notify_all();
}

void Inner::request_pass() {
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

void Inner::drive_passes() {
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
      std::weak_ptr<Inner> weak = weak_from_this();
      m_loop_timer = m_rt.after(kLoopPause, [weak] {
        if (auto self = weak.lock()) self->request_pass();
      });
    }
    m_driver_cv.notify_all();
    return;
  }
}

void Inner::wait_idle() {
  std::unique_lock lock(m_driver_mutex);
  m_driver_cv.wait(lock, [&] { return !m_driver_running; });
}

void Inner::stop() {
  m_stopping = true;
  std::unique_lock lock(m_driver_mutex);
  m_loop_on = false;
  m_loop_timer.cancel();
  m_driver_cv.wait(lock, [&] { return !m_driver_running && !m_listener_running; });
}

void Inner::send_event(std::string_view name, const support::Json& payload) const {
  try {
    m_emitter.emit(name, payload);
  } catch (...) {
    // A failed emission is ignored; the payload stays recorded as sent.
  }
}

}  // namespace supervisor
