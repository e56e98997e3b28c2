// The application as a test's bridge reaches it: each restart's reply kept, as the process keeps
// it until its exec fails, and the account hosts the test sets.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_server.h"

namespace bridge_test {

class RecordingAppHost final : public bridge::AppHost {
 public:
  void restart(bridge::RestartFailed failed) override {
    std::lock_guard lock(m_mutex);
    m_restarts.push_back(std::move(failed));
  }
  std::vector<std::string> account_hosts() const override {
    std::lock_guard lock(m_mutex);
    return m_hosts;
  }

  void set_account_hosts(std::vector<std::string> hosts) {
    std::lock_guard lock(m_mutex);
    m_hosts = std::move(hosts);
  }
  std::size_t restarts_asked() const {
    std::lock_guard lock(m_mutex);
    return m_restarts.size();
  }
  // The replies of the restarts asked so far, which are no longer kept here.
  std::vector<bridge::RestartFailed> take_restarts() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_restarts, {});
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_hosts;               // guarded by m_mutex
  std::vector<bridge::RestartFailed> m_restarts;  // guarded by m_mutex
};

}  // namespace bridge_test
