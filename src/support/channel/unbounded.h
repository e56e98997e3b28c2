// One kind of the channels of channel.h, whose contract covers it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "support/channel/outcomes.h"

namespace support {

// Multi-producer, single-consumer queue without a bound.
//
//   auto [tx, rx] = support::Unbounded<Msg>::channel();
//   tx.send(Msg{...});               // false once the receiver is closed or gone
//   while (auto msg = rx.recv()) {}  // ends when every sender is gone (or close()) and drained
template <class T>
class Unbounded {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    // Receives blocked on `ready`: a send wakes nobody while the receiver is busy, so a stream
    // of values costs the sender no system call for each.
    std::size_t waiting = 0;
    bool receiver_open = true;  // false after close() or the receiver's destruction
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : m_state(other.m_state) {
      if (m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
      }
    }
    Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(m_state, other.m_state);
      return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (the value dropped) when the receiver was closed or destroyed.
    bool send(T value) const {
      if (!m_state) return false;
      bool wake = false;
      {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->receiver_open) return false;
        m_state->queue.push_back(std::move(value));
        wake = m_state->waiting > 0;
      }
      if (wake) m_state->ready.notify_one();
      return true;
    }
    // Queues the values in their order as one send, with at most one wake-up for all of them;
    // false (every value dropped) when the receiver was closed or destroyed.
    bool send_all(std::vector<T> values) const {
      if (!m_state) return false;
      bool wake = false;
      {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->receiver_open) return false;
        for (T& value : values) m_state->queue.push_back(std::move(value));
        wake = m_state->waiting > 0 && !values.empty();
      }
      if (wake) m_state->ready.notify_one();
      return true;
    }
    // The receiver was closed or destroyed: sends are dropped.
    bool is_closed() const {
      if (!m_state) return true;
      std::lock_guard lock(m_state->mutex);
      return !m_state->receiver_open;
    }

   private:
    friend class Unbounded;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void release() {
      if (!m_state) return;
      bool last = false;
      {
        std::lock_guard lock(m_state->mutex);
        last = --m_state->senders == 0;
      }
      if (last) m_state->ready.notify_all();
      m_state.reset();
    }
    std::shared_ptr<State> m_state;
  };

  // Takes what has queued up in one go: values are then handed out without touching the lock
  // the senders push under, until the batch is used up.
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept
        : m_state(std::move(other.m_state)), m_batch(std::move(other.m_batch)) {
      other.m_batch.clear();
    }
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_batch = std::move(other.m_batch);
        other.m_batch.clear();
      }
      return *this;
    }
    ~Receiver() { release(); }

    // Blocks for the next value; nullopt once closed and drained.
    std::optional<T> recv() {
      if (!m_state) return std::nullopt;
      if (!m_batch.empty()) return pop_batch();
      std::unique_lock lock(m_state->mutex);
      wait_locked(lock, [&] { return !m_state->queue.empty() || finished_locked(); });
      return take_locked();
    }
    std::variant<T, chan::Empty, chan::Closed> try_recv() {
      if (!m_state) return chan::Closed{};
      if (!m_batch.empty()) return *pop_batch();
      std::lock_guard lock(m_state->mutex);
      if (auto value = take_locked()) return std::move(*value);
      if (finished_locked()) return chan::Closed{};
      return chan::Empty{};
    }
    std::variant<T, chan::Timeout, chan::Closed> recv_for(std::chrono::milliseconds timeout) {
      if (!m_state) return chan::Closed{};
      if (!m_batch.empty()) return *pop_batch();
      std::unique_lock lock(m_state->mutex);
      auto until = std::chrono::steady_clock::now() + timeout;
      if (!wait_locked(
              lock, [&] { return !m_state->queue.empty() || finished_locked(); }, until)) {
        return chan::Timeout{};
      }
      if (auto value = take_locked()) return std::move(*value);
      return chan::Closed{};
    }
    // Refuses further sends; values already queued can still be received.
    void close() {
      if (!m_state) return;
      {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_open = false;
      }
      m_state->ready.notify_all();
    }

   private:
    friend class Unbounded;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool finished_locked() const { return m_state->senders == 0 || !m_state->receiver_open; }
    template <class Pred>
    bool wait_locked(std::unique_lock<std::mutex>& lock, Pred pred,
                     std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
      bool met = pred();
      if (!met) {
        ++m_state->waiting;
        if (until) {
          met = m_state->ready.wait_until(lock, *until, pred);
        } else {
          m_state->ready.wait(lock, pred);
          met = true;
        }
        --m_state->waiting;
      }
      return met;
    }
    std::optional<T> pop_batch() {
      std::optional<T> value(std::move(m_batch.front()));
      m_batch.pop_front();
      return value;
    }
    // Moves the whole queue into the batch and hands out its first value.
    std::optional<T> take_locked() {
      if (m_state->queue.empty()) return std::nullopt;
      m_batch.swap(m_state->queue);
      return pop_batch();
    }
    void release() {
      if (!m_state) return;
      std::deque<T> dropped;  // destroyed outside the lock
      {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_open = false;
        dropped.swap(m_state->queue);
      }
      m_batch.clear();
      m_state.reset();
    }
    std::shared_ptr<State> m_state;
    std::deque<T> m_batch;  // taken from the queue, not handed out yet
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace support
