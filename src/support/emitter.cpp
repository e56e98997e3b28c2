/*
 * Appends each emitted event to a list under a mutex and answers queries with copies, which
 * callers read without the lock.
 */
#include "support/emitter.h"

namespace support {

RecordingEmitter::RecordingEmitter()
    : m_emitter([this](std::string_view name, const Json& payload) {
        // The sink holds `this`: a copy of the emitter must not emit once the recorder is gone.
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(name), payload});
      }) {}

std::vector<RecordedEvent> RecordingEmitter::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<Json> RecordingEmitter::payloads(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  std::vector<Json> out;
  for (const auto& e : m_events)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void RecordingEmitter::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

}  // namespace support
