// What an EngineHandle shares with its engine task: the abort flag and the live connection, so
// that dropping the handle kills the agent at once, whatever the task is waiting for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/acp_connection.h"

namespace engine::detail {

struct EngineControl {
  std::atomic<bool> aborted{false};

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

  void detach() {
    std::lock_guard lock(mutex);
    finished = true;
    connection.reset();
  }

  // The agent is gone (or about to be): a prompt sent now could only fail.
  bool ended() {
    std::lock_guard lock(mutex);
    return finished || (connection && connection->closed());
  }
};

}  // namespace engine::detail
