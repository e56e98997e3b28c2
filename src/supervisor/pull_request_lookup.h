// `PullRequestLookup`: GitHub's pull requests as the supervisor asks for them, each through the
// account that serves the repository. Declared here, beside its user, so the supervisor links no
// GitHub code; `GithubManager` implements it, a test fakes it. May be called from any thread; a
// call blocks for the requests it makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "git/pr_status.h"
#include "support/result.h"

namespace supervisor {

// None when there is no such pull request. An error of kind NoAccount (no signed-in account
// serves the repository) or NotOnGithub (the repository has no GitHub remote) says the repository
// cannot be followed for now; any other is the failure of the lookup itself.
using PrLookup = support::Result<std::optional<git::PrStatus>>;

class PullRequestLookup {
 public:
  virtual ~PullRequestLookup() = default;

  // The pull request of the repository at `repo_root` by its number, or the one whose head is
  // `branch`; `pinned_id` names the account to use instead of the one that would be resolved.
  [[nodiscard]] virtual PrLookup pr_status_for_number(const std::filesystem::path& repo_root,
                                                      const std::optional<std::string>& pinned_id,
                                                      int64_t number) = 0;
  [[nodiscard]] virtual PrLookup pr_status_for(const std::filesystem::path& repo_root,
                                               const std::optional<std::string>& pinned_id,
                                               const std::string& branch) = 0;
};

}  // namespace supervisor
