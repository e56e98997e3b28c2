// The shared asynchronous runtime: one Boost.Asio io_context driven by a fixed pool of I/O
// threads (one unless asked for more), and a separate pool for blocking work.
//
// Thread ownership: the Runtime owns all its threads ("gk-io-N" run the io_context, "gk-block-N"
// run spawn_blocking work). They are created by the constructor (I/O) or on demand (blocking) and
// live until stop() joins them; no other thread runs the io_context.
//
// Work posted to the io_context (post, after, every, and asio handlers) must not block: use
// spawn_blocking for anything that waits on a child, a file, SQLite or a socket without asio.
// Blocking threads are added whenever all are busy (up to `max_blocking_threads`; beyond that,
// work queues) and are never retired before stop(), so a child started with a parent-death
// signal from one of them is not killed early.
//
// All members may be called from any thread. After stop() new work is dropped silently.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// A pending after() or every(); cancel() stops it (a run already in progress finishes). Copies
// refer to the same timer; dropping all copies does not cancel it. A handle may outlive its
// runtime (cancel() then does nothing).
class TimerHandle {
 public:
  TimerHandle() = default;
  void cancel();

 private:
  friend class Runtime;
  struct State;
  explicit TimerHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

// A timer that belongs to what it waits for: it is cancelled when this goes (a turn's end, say),
// so the wait never outlives its reason. Move-only.
class OwnedTimer {
 public:
  OwnedTimer() = default;
  explicit OwnedTimer(TimerHandle handle) : m_handle(std::move(handle)) {}
  OwnedTimer(OwnedTimer&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
  OwnedTimer& operator=(OwnedTimer&& other) noexcept {
    if (this != &other) {
      m_handle.cancel();
      m_handle = std::exchange(other.m_handle, {});
    }
    return *this;
  }
  ~OwnedTimer() { m_handle.cancel(); }

 private:
  TimerHandle m_handle;
};

class Runtime {
 public:
  struct Options {
    // One: no I/O handler blocks, and with a second thread each page frame woke both (the
    // write on one, its completion handed to the other), which slowed every streamed piece.
    std::size_t io_threads = 1;
    std::size_t max_blocking_threads = 64;
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // stop()

  // For asio objects (sockets, timers, strands) bound to the runtime.
  boost::asio::io_context& io() { return m_io; }

  // Runs `fn` soon on an I/O thread.
  void post(std::function<void()> fn);
  // Runs `fn` on a blocking thread.
  void spawn_blocking(std::function<void()> fn);
  // Runs `fn` once on an I/O thread after `delay`.
  TimerHandle after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs `fn` on an I/O thread every `period` (first run after one period), until cancelled. The
  // next period starts when a run ends, so runs never overlap.
  TimerHandle every(std::chrono::milliseconds period, std::function<void()> fn);

  // Stops the io_context (pending handlers and timers are dropped), lets running blocking work
  // finish, drops queued blocking work and joins every thread. Idempotent; must not be called from
  // one of the runtime's own threads.
  void stop();

 private:
  void blocking_loop();
  void schedule(const std::shared_ptr<TimerHandle::State>& state);
  void remember(const std::shared_ptr<TimerHandle::State>& state);

  boost::asio::io_context m_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guard;
  std::vector<std::thread> m_io_threads;
  std::size_t m_max_blocking;

  std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_work_ready;
  std::deque<std::function<void()>> m_blocking_queue;
  std::vector<std::thread> m_blocking_threads;
  std::size_t m_idle_blocking = 0;
  std::vector<std::weak_ptr<TimerHandle::State>> m_timers;  // for stop() to release them
  bool m_stopped = false;
};

}  // namespace support
