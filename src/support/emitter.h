// The application-wide event emitter: services announce named events with a
// JSON payload to the whole application (the shell carries them to the page).
//
// `emit` may be called from any thread. The sink it forwards to is fixed at
// construction; an emitter built without one drops every event.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace support {

struct Emitter {
  using Sink = std::function<void(std::string_view name, const Json& payload)>;

  Emitter() = default;
  explicit Emitter(Sink sink) : m_sink(std::move(sink)) {}

  void emit(std::string_view name, const Json& payload) const {
    if (m_sink) m_sink(name, payload);
  }

 private:
  Sink m_sink;
};

// Keeps every emitted event, in order, for tests.
struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingEmitter {
 public:
  RecordingEmitter();

  Emitter& emitter() { return m_emitter; }
  operator Emitter&() { return m_emitter; }

  std::vector<RecordedEvent> events() const;
  // Events with the given name, in order.
  std::vector<Json> payloads(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<RecordedEvent> m_events;  // guarded by m_mutex
  Emitter m_emitter;
};

}  // namespace support
