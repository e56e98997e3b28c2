// The serial command executor: one named thread that runs the synchronous
// commands one at a time, in the order they arrived, so they never overlap
// and never run on the GTK thread or an I/O thread.
//
// `post` may be called from any thread. The destructor lets the running job
// finish, drops the queued ones and joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bridge {

class SerialExecutor {
 public:
  SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;
  ~SerialExecutor();

  void post(std::function<void()> job);

 private:
  void loop();

  std::mutex m_mutex;  // guards m_jobs and m_stopping
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::thread m_thread;  // started last, after the fields it reads
};

}  // namespace bridge
