// One kind of the channels of channel.h, whose contract covers it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "support/channel/outcomes.h"

namespace support {

// A single value from one thread to another; the receiver learns when the sender is destroyed
// without sending.
//
//   auto [reply_tx, reply_rx] = support::Oneshot<Answer>::channel();
//   std::move(reply_tx).send(answer);  // false when the receiver is gone
//   auto got = reply_rx.recv();        // Answer or chan::SenderDropped
template <class T>
class Oneshot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_done = false;  // sent, or destroyed without sending
    bool receiver_open = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    ~Sender() { release(); }

    // Hands the value over and uses up the sender; false (the value dropped) when the receiver is
    // gone or the sender was used already.
    bool send(T value) && {
      if (!m_state) return false;
      auto state = std::move(m_state);
      {
        std::lock_guard lock(state->mutex);
        state->sender_done = true;
        if (!state->receiver_open) return false;
        state->value.emplace(std::move(value));
      }
      state->ready.notify_all();
      return true;
    }
    // The receiver is gone: nobody waits for the value.
    bool is_closed() const {
      if (!m_state) return true;
      std::lock_guard lock(m_state->mutex);
      return !m_state->receiver_open;
    }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void release() {
      if (!m_state) return;
      {
        std::lock_guard lock(m_state->mutex);
        m_state->sender_done = true;
      }
      m_state->ready.notify_all();
      m_state.reset();
    }
    std::shared_ptr<State> m_state;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    ~Receiver() { release(); }

    // Blocks for the value. The value is handed out once; afterwards the outcome is SenderDropped.
    std::variant<T, chan::SenderDropped> recv() {
      if (!m_state) return chan::SenderDropped{};
      std::unique_lock lock(m_state->mutex);
      m_state->ready.wait(lock, [&] { return m_state->sender_done; });
      return take_locked();
    }
    // As recv(), but gives up once `stop` is requested, as if the sender had gone: a thread that
    // waits for the value can be ended by its owner.
    std::variant<T, chan::SenderDropped> recv(std::stop_token stop) {
      if (!m_state) return chan::SenderDropped{};
      // Before the lock: a stop already requested runs the callback at once.
      std::stop_callback wake(stop, [state = m_state.get()] {
        std::lock_guard lock(state->mutex);
        state->ready.notify_all();
      });
      std::unique_lock lock(m_state->mutex);
      m_state->ready.wait(lock, [&] { return m_state->sender_done || stop.stop_requested(); });
      return take_locked();
    }
    std::variant<T, chan::Empty, chan::SenderDropped> try_recv() {
      if (!m_state) return chan::SenderDropped{};
      std::lock_guard lock(m_state->mutex);
      if (!m_state->sender_done) return chan::Empty{};
      if (m_state->value) return take_value_locked();
      return chan::SenderDropped{};
    }
    std::variant<T, chan::Timeout, chan::SenderDropped> recv_for(
        std::chrono::milliseconds timeout) {
      if (!m_state) return chan::SenderDropped{};
      std::unique_lock lock(m_state->mutex);
      if (!m_state->ready.wait_for(lock, timeout, [&] { return m_state->sender_done; })) {
        return chan::Timeout{};
      }
      if (m_state->value) return take_value_locked();
      return chan::SenderDropped{};
    }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    T take_value_locked() {
      T value(std::move(*m_state->value));
      m_state->value.reset();
      return value;
    }
    std::variant<T, chan::SenderDropped> take_locked() {
      if (m_state->value) return take_value_locked();
      return chan::SenderDropped{};
    }
    void release() {
      if (!m_state) return;
      std::optional<T> dropped;  // destroyed outside the lock
      {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_open = false;
        dropped.swap(m_state->value);
      }
      m_state.reset();
    }
    std::shared_ptr<State> m_state;
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace support
