#include "support/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <string>

namespace support {

struct TimerHandle::State {
  explicit State(boost::asio::io_context& io) { timer.emplace(io); }
  std::mutex mutex;
  // Touched only under `mutex`; destroyed by Runtime::stop() so a handle outliving the runtime
  // stays harmless.
  std::optional<boost::asio::steady_timer> timer;
  std::function<void()> fn;
  std::chrono::milliseconds period{0};  // zero for a one-time timer
  bool cancelled = false;
};

void TimerHandle::cancel() {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  m_state->cancelled = true;
  if (m_state->timer) m_state->timer->cancel();
}

namespace {

void name_thread(std::thread& thread, const std::string& name) {
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : m_io(options.io_threads <= 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
      m_guard(boost::asio::make_work_guard(m_io)),
      m_max_blocking(std::max<std::size_t>(options.max_blocking_threads, 1)) {
  std::size_t count = std::max<std::size_t>(options.io_threads, 1);
  for (std::size_t i = 0; i < count; ++i) {
    m_io_threads.emplace_back([this] { m_io.run(); });
    name_thread(m_io_threads.back(), "gk-io-" + std::to_string(i));
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
  }
  boost::asio::post(m_io, std::move(fn));
}

void Runtime::spawn_blocking(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  m_blocking_queue.push_back(std::move(fn));
  if (m_idle_blocking >= m_blocking_queue.size() || m_blocking_threads.size() >= m_max_blocking) {
    m_work_ready.notify_one();
    return;
  }
  // Counted idle until it takes its first item, so a burst does not start one thread per item
  // beyond what is queued.
  ++m_idle_blocking;
  m_blocking_threads.emplace_back([this] { blocking_loop(); });
  name_thread(m_blocking_threads.back(),
              "gk-block-" + std::to_string(m_blocking_threads.size() - 1));
}

void Runtime::blocking_loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_work_ready.wait(lock, [&] { return m_stopped || !m_blocking_queue.empty(); });
    if (m_stopped) return;
    std::function<void()> fn = std::move(m_blocking_queue.front());
    m_blocking_queue.pop_front();
    --m_idle_blocking;
    lock.unlock();
    fn();
    fn = nullptr;  // captured state is released outside the lock
    lock.lock();
    ++m_idle_blocking;
  }
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto state = std::make_shared<TimerHandle::State>(m_io);
  state->fn = std::move(fn);
  {
    std::lock_guard lock(state->mutex);
    state->timer->expires_after(delay);
  }
  remember(state);
  schedule(state);
  return TimerHandle(state);
}

TimerHandle Runtime::every(std::chrono::milliseconds period, std::function<void()> fn) {
  auto state = std::make_shared<TimerHandle::State>(m_io);
  state->fn = std::move(fn);
  state->period = std::max(period, std::chrono::milliseconds(1));
  {
    std::lock_guard lock(state->mutex);
    state->timer->expires_after(state->period);
  }
  remember(state);
  schedule(state);
  return TimerHandle(state);
}

void Runtime::remember(const std::shared_ptr<TimerHandle::State>& state) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) {
    // stop() has released the timers already; this one must not outlive the io_context either.
    std::lock_guard state_lock(state->mutex);
    state->cancelled = true;
    state->timer.reset();
    return;
  }
  std::erase_if(m_timers, [](const std::weak_ptr<TimerHandle::State>& t) { return t.expired(); });
  m_timers.push_back(state);
}

void Runtime::schedule(const std::shared_ptr<TimerHandle::State>& state) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
  }
  std::lock_guard lock(state->mutex);
  if (state->cancelled || !state->timer) return;
  // The handler holds the state, so a timer lives while it is pending even without a handle.
  state->timer->async_wait([this, state](const boost::system::error_code& error) {
    {
      std::lock_guard lock(state->mutex);
      if (error || state->cancelled) return;
    }
    state->fn();
    if (state->period.count() == 0) {
      state->fn = nullptr;
      return;
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled || !state->timer) return;
      state->timer->expires_after(state->period);
    }
    schedule(state);
  });
}

void Runtime::stop() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    dropped.swap(m_blocking_queue);
  }
  m_work_ready.notify_all();
  m_guard.reset();
  m_io.stop();
  for (std::thread& thread : m_io_threads) thread.join();
  m_io_threads.clear();
  std::vector<std::weak_ptr<TimerHandle::State>> timers;
  {
    std::lock_guard lock(m_mutex);
    timers.swap(m_timers);
  }
  for (auto& weak : timers) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->cancelled = true;
      state->timer.reset();
    }
  }
  // No new blocking thread is added once m_stopped is set, so the list is stable here.
  for (std::thread& thread : m_blocking_threads) thread.join();
  m_blocking_threads.clear();
}

}  // namespace support
