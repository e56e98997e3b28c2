/*
 * Feeds one worker thread from a queue guarded by a mutex: post() appends and wakes it, loop()
 * takes from the front, and the destructor sets the stop flag before joining.
 */
#include "bridge/serial_executor.h"

#include <pthread.h>

namespace bridge {

SerialExecutor::SerialExecutor() : m_thread([this] { loop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_jobs.clear();
  }
  m_ready.notify_all();
  m_thread.join();
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
  }
  m_ready.notify_one();
}

void SerialExecutor::loop() {
  pthread_setname_np(pthread_self(), "gk-commands");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_stopping) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // Runs with the mutex released, so a job may call post() itself.
    job();
  }
}

}  // namespace bridge
