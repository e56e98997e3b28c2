// Fills the supervisor's GitHub ports from the real GitHub manager. Header only, so that
// gk_supervisor itself does not link the GitHub library; the application, which links
// everything, includes it where it builds the supervisor.
#pragma once

#include <memory>

#include "github/manager.h"
#include "supervisor/ports.h"

namespace supervisor {

// The lookups go through the manager's account resolution and client cache, which also flag a
// refused token; the ports keep their own reference to the shared manager.
inline void wire_github(SupervisorPorts& ports, std::shared_ptr<github::GithubManager> manager) {
  ports.pr_status_for_number =
      [manager](const std::filesystem::path& root, const std::optional<std::string>& account_id,
                int64_t number) { return manager->pr_status_for_number(root, account_id, number); };
  ports.pr_status_for = [manager](const std::filesystem::path& root,
                                  const std::optional<std::string>& account_id,
                                  const std::string& branch) {
    return manager->pr_status_for(root, account_id, branch);
  };
}

}  // namespace supervisor
