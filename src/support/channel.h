// Channels between threads, with the semantics of Tokio's mpsc (unbounded), oneshot and
// broadcast channels. Receiving blocks the calling thread (optionally with a time limit); sending
// never blocks. Results are std::variant of the value and small outcome structs, visited by the
// caller.
//
// Threads: every sender and receiver handle may be used from any thread; a single handle is meant
// for one thread at a time (senders of Unbounded and Broadcast are copied, one copy per producer).
// Values are moved in and out under the channel's own mutex (an Unbounded receiver takes all that
// is queued at once and hands it out from its own handle); no user code runs under it except T's
// move/copy constructors and destructors.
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
#include <vector>

namespace support {

namespace chan {
// Nothing is waiting right now (try_recv only).
struct Empty {};
// The time limit of recv_for passed with nothing to receive.
struct Timeout {};
// No value will ever come: every sender is gone (or the channel was closed) and all is drained.
struct Closed {};
// The one-shot sender was destroyed without sending.
struct SenderDropped {};
// A broadcast receiver fell behind by more than the capacity; `missed` values were overwritten.
// The next receive continues with the oldest value still retained.
struct Lagged {
  std::uint64_t missed = 0;
};
}  // namespace chan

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
