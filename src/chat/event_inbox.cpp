#include "chat/event_inbox.h"

#include <utility>

namespace chat::manager {

bool EventInbox::only_updates(const std::vector<TaggedEvent>& events) {
  for (const auto& e : events) {
    if (!e.event || e.overdue_cancel || !e.event->is<engine::EngineEvent::Update>()) return false;
  }
  return true;
}

void EventInbox::send(TaggedEvent event) {
  std::vector<TaggedEvent> events;
  events.push_back(std::move(event));
  send_all(std::move(events));
}

void EventInbox::send_all(std::vector<TaggedEvent> events) {
  if (events.empty()) return;
  std::unique_lock lock(m_mutex);
  if (!m_open) return;
  if (m_direct && !m_handling && m_queue.empty() && only_updates(events)) {
    m_handling = true;
    lock.unlock();
    bool handled = m_direct(events);
    lock.lock();
    m_handling = false;
    // Woken: the event thread when events were queued meanwhile, a close waiting for the end;
    // not the event thread for nothing, as that wake-up is what handling here spares.
    bool wake = (m_loop_waiting > 0 && !m_queue.empty()) || m_others_waiting > 0;
    if (handled || !m_open) {
      lock.unlock();
      if (wake) m_changed.notify_all();
      return;
    }
  }
  for (auto& e : events) m_queue.push_back(std::move(e));
  // While a sender handles, the event thread could not start anyway: that sender wakes it.
  bool wake = m_loop_waiting > 0 && !m_handling;
  lock.unlock();
  if (wake) m_changed.notify_all();
}

std::deque<TaggedEvent> EventInbox::take() {
  std::unique_lock lock(m_mutex);
  ++m_loop_waiting;
  m_changed.wait(lock, [&] { return !m_queue.empty() && !m_handling; });
  --m_loop_waiting;
  m_handling = true;
  std::deque<TaggedEvent> taken;
  taken.swap(m_queue);
  return taken;
}

void EventInbox::done() {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_handling = false;
    wake = m_others_waiting > 0;
  }
  if (wake) m_changed.notify_all();
}

void EventInbox::set_direct(Direct direct) {
  Direct old;  // destroyed outside the lock
  std::unique_lock lock(m_mutex);
  ++m_others_waiting;
  m_changed.wait(lock, [&] { return !m_handling; });
  --m_others_waiting;
  old = std::exchange(m_direct, std::move(direct));
}

void EventInbox::close() {
  std::deque<TaggedEvent> dropped;
  set_direct(nullptr);
  std::lock_guard lock(m_mutex);
  m_open = false;
  dropped.swap(m_queue);
}

}  // namespace chat::manager
