// One kind of the channels of channel.h, whose contract covers it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "support/channel/outcomes.h"

namespace support {

// One sender side, many receivers; each receiver sees every value sent after it subscribed. The
// channel keeps the last `capacity` values; a receiver that falls further behind gets
// chan::Lagged once with the number it missed and goes on with the oldest value retained. T is
// copied to each receiver.
//
//   support::Broadcast<Event> events(256);  // this object and its copies are the senders
//   auto rx = events.subscribe();
//   events.send(event);                     // never blocks; answers the number of receivers
//   auto got = rx.recv();                   // Event, chan::Lagged or chan::Closed
//
// The channel closes when close() is called or every sender copy is destroyed; receivers then
// drain what is retained and get chan::Closed.
template <class T>
class Broadcast {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> retained;
    std::uint64_t first_seq = 0;  // sequence number of retained.front()
    std::size_t capacity = 1;
    std::size_t senders = 1;
    std::size_t receivers = 0;
    bool closed = false;
    std::uint64_t end_seq() const { return first_seq + retained.size(); }
  };

 public:
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept : m_state(std::move(other.m_state)), m_next(other.m_next) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_next = other.m_next;
      }
      return *this;
    }
    ~Receiver() { release(); }

    std::variant<T, chan::Lagged, chan::Closed> recv() {
      if (!m_state) return chan::Closed{};
      std::unique_lock lock(m_state->mutex);
      m_state->ready.wait(lock, [&] { return available_locked(); });
      return *next_locked();
    }
    std::variant<T, chan::Empty, chan::Lagged, chan::Closed> try_recv() {
      if (!m_state) return chan::Closed{};
      std::lock_guard lock(m_state->mutex);
      if (!available_locked()) return chan::Empty{};
      return widen<chan::Empty>(*next_locked());
    }
    std::variant<T, chan::Timeout, chan::Lagged, chan::Closed> recv_for(
        std::chrono::milliseconds timeout) {
      if (!m_state) return chan::Closed{};
      std::unique_lock lock(m_state->mutex);
      if (!m_state->ready.wait_for(lock, timeout, [&] { return available_locked(); })) {
        return chan::Timeout{};
      }
      return widen<chan::Timeout>(*next_locked());
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t next)
        : m_state(std::move(state)), m_next(next) {}
    bool available_locked() const { return m_next < m_state->end_seq() || m_state->closed; }
    // Only called when available_locked().
    std::optional<std::variant<T, chan::Lagged, chan::Closed>> next_locked() {
      State& s = *m_state;
      if (m_next < s.first_seq) {
        chan::Lagged lagged{.missed = s.first_seq - m_next};
        m_next = s.first_seq;
        return lagged;
      }
      if (m_next < s.end_seq()) {
        const T& value = s.retained[static_cast<std::size_t>(m_next - s.first_seq)];
        ++m_next;
        return std::variant<T, chan::Lagged, chan::Closed>(std::in_place_index<0>, value);
      }
      return chan::Closed{};
    }
    template <class Extra, class V>
    static std::variant<T, Extra, chan::Lagged, chan::Closed> widen(V&& v) {
      using Out = std::variant<T, Extra, chan::Lagged, chan::Closed>;
      switch (v.index()) {
        case 0:
          return Out(std::in_place_index<0>, std::move(std::get<0>(v)));
        case 1:
          return Out(std::in_place_index<2>, std::get<1>(v));
        default:
          return Out(std::in_place_index<3>);
      }
    }
    void release() {
      if (!m_state) return;
      {
        std::lock_guard lock(m_state->mutex);
        --m_state->receivers;
      }
      m_state.reset();
    }
    std::shared_ptr<State> m_state;
    std::uint64_t m_next = 0;
  };

  explicit Broadcast(std::size_t capacity = 256) : m_state(std::make_shared<State>()) {
    m_state->capacity = std::max<std::size_t>(capacity, 1);
  }
  Broadcast(const Broadcast& other) : m_state(other.m_state) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      ++m_state->senders;
    }
  }
  Broadcast(Broadcast&& other) noexcept : m_state(std::move(other.m_state)) {}
  Broadcast& operator=(Broadcast other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~Broadcast() { release(); }

  // Hands the value to every current receiver; answers how many there are (0: the value is
  // dropped). After close() nothing is sent.
  std::size_t send(T value) const {
    if (!m_state) return 0;
    std::optional<T> evicted;  // destroyed outside the lock
    std::size_t receivers = 0;
    {
      std::lock_guard lock(m_state->mutex);
      receivers = m_state->receivers;
      if (m_state->closed || receivers == 0) return 0;
      m_state->retained.push_back(std::move(value));
      if (m_state->retained.size() > m_state->capacity) {
        evicted.emplace(std::move(m_state->retained.front()));
        m_state->retained.pop_front();
        ++m_state->first_seq;
      }
    }
    m_state->ready.notify_all();
    return receivers;
  }
  // A receiver of every value sent from now on.
  Receiver subscribe() const {
    if (!m_state) return Receiver();
    std::lock_guard lock(m_state->mutex);
    ++m_state->receivers;
    return Receiver(m_state, m_state->end_seq());
  }
  std::size_t receiver_count() const {
    if (!m_state) return 0;
    std::lock_guard lock(m_state->mutex);
    return m_state->receivers;
  }
  // Ends the channel for every sender copy; receivers drain what is retained, then get Closed.
  void close() const {
    if (!m_state) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->closed = true;
    }
    m_state->ready.notify_all();
  }

 private:
  void release() {
    if (!m_state) return;
    bool last = false;
    {
      std::lock_guard lock(m_state->mutex);
      last = --m_state->senders == 0;
      if (last) m_state->closed = true;
    }
    if (last) m_state->ready.notify_all();
    m_state.reset();
  }
  std::shared_ptr<State> m_state;
};

}  // namespace support
