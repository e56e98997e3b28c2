// A value that can be reached only with its lock held, so which lock guards what is checked by
// the compiler instead of said in a comment. `with_locked` runs a function on the value under the
// lock and returns the function's result by value; `lock` hands out a `Locked` handle that holds
// the lock for as long as it lives and can wait on a condition variable (which releases the lock
// while it waits).
//
// Threads: any. The lock is not recursive: a function given to `with_locked` must not reach the
// same value again. Taking two at once is the callers' affair: where two are held together, the
// owner's comment names the order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace support {

template <typename T>
class Protected {
 public:
  template <typename... Args>
  explicit Protected(Args&&... args) : m_value(std::forward<Args>(args)...) {}
  Protected(const Protected&) = delete;
  Protected& operator=(const Protected&) = delete;

  // The result is a copy (`auto`), so no reference into the value outlives the lock by accident.
  template <typename F>
  auto with_locked(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }
  template <typename F>
  auto with_locked(F&& f) const {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(std::as_const(m_value));
  }

  class Locked {
   public:
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

    // Until `ready(value)` holds; `changed` is notified by whoever changes the value.
    template <typename Ready>
    void wait(std::condition_variable& changed, Ready ready) {
      changed.wait(m_lock, [&] { return ready(std::as_const(*m_value)); });
    }
    // Until `ready(value)` holds or `deadline` passes; false on the deadline with `ready` false.
    template <typename Clock, typename Duration, typename Ready>
    bool wait_until(std::condition_variable& changed,
                    const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
      return changed.wait_until(m_lock, deadline, [&] { return ready(std::as_const(*m_value)); });
    }

   private:
    friend class Protected;
    Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}

    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  [[nodiscard]] Locked lock() { return Locked(m_mutex, m_value); }

 private:
  mutable std::mutex m_mutex;
  T m_value;
};

}  // namespace support
