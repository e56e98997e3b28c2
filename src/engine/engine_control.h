// What an EngineHandle shares with its engine task: the abort flag and the live connection, so
// that dropping the handle kills the agent at once, whatever the task is waiting for, and the
// task's thread, which the handle then joins.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/acp_connection.h"

namespace engine::detail {

struct EngineControl {
  std::atomic<bool> aborted{false};
  // An agent that ends before its session is ready is started once more: until the engine has
  // used that second start or the session is ready, a closed connection is not the engine's end.
  std::atomic<bool> may_restart{true};

  // The engine task's thread, set once when it starts (none for an engine a test fakes) and
  // joined by the handle that ends the engine; only the handle touches it.
  std::jthread task;

  std::mutex mutex;  // guards `connection` and `finished`
  std::shared_ptr<acp::Connection> connection;
  bool finished = false;

  // Marks the task aborted and kills the agent's process group.
  void abort() {
    aborted.store(true);
    std::shared_ptr<acp::Connection> live;
    {
      std::lock_guard lock(mutex);
      live = connection;
    }
    if (live) live->kill();
  }

  // Records the new connection; kills it at once when the abort came first.
  void attach(const std::shared_ptr<acp::Connection>& c) {
    {
      std::lock_guard lock(mutex);
      connection = c;
    }
    if (aborted.load()) c->kill();
  }

  // The task is done with its connections.
  void finish() {
    std::lock_guard lock(mutex);
    finished = true;
    connection.reset();
  }

  // The agent is gone (or about to be) and none takes its place: a prompt sent now could only
  // fail.
  bool ended() {
    std::lock_guard lock(mutex);
    return finished || (connection && connection->closed() && !may_restart.load());
  }
};

}  // namespace engine::detail
