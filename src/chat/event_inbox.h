// The chat manager's one queue of engine events. Not part of the service's interface.
//
// Events are handled one at a time and in the order they were sent. A streamed update that finds
// nothing queued and nothing being handled is handled at once on the thread that sends it (an
// agent's reader): it would otherwise be the only thing the event thread wakes for, and that
// wake-up, once per streamed piece, is a large share of the time from the agent's line to the
// page's frame. Every other event (a turn's end, a permission request, an engine that closed)
// goes through the event thread, since its handler may end the very engine that sends it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace chat::manager {

// An engine event tagged with its engine's generation; no event tells the event thread to stop,
// unless it is the reminder of a cancel that went unanswered or a settle mark.
struct TaggedEvent {
  std::string workspace_id;
  uint64_t generation = 0;
  std::optional<engine::EngineEvent> event;
  std::optional<std::string> overdue_cancel;  // the entry id of the turn that was cancelled
  // Set once every event queued before this one is handled.
  std::shared_ptr<std::promise<void>> settled;
};

class EventInbox {
 public:
  // Handles streamed updates on the sender's thread; returns false, having handled none, when
  // it cannot do so without waiting (they are then queued).
  using Direct = std::function<bool(std::vector<TaggedEvent>& updates)>;

  // Queues the events in their order, or hands them to the direct handler (see above). Dropped
  // once the inbox is closed. Never waits for the event thread.
  void send(TaggedEvent event);
  void send_all(std::vector<TaggedEvent> events);

  // The event thread's side: blocks until events are queued and none is being handled, then
  // takes every queued event; until `done`, what is sent is queued behind them.
  std::deque<TaggedEvent> take();
  void done();

  void set_direct(Direct direct);
  // Drops what is queued and what comes later; returns once no direct handler runs any more.
  void close();

 private:
  static bool only_updates(const std::vector<TaggedEvent>& events);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<TaggedEvent> m_queue;  // guarded by m_mutex
  bool m_handling = false;          // guarded by m_mutex; the event thread or a sender handles
  size_t m_loop_waiting = 0;        // guarded by m_mutex; the event thread blocked in take
  size_t m_others_waiting = 0;      // guarded by m_mutex; set_direct or close blocked
  bool m_open = true;               // guarded by m_mutex
  Direct m_direct;                  // guarded by m_mutex; called with m_handling set
};

}  // namespace chat::manager
