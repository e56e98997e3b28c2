/*
 * Asks git which branch a folder has checked out, turning a failed run or blank output into
 * nullopt.
 */
#include "project/current_branch.h"

#include "git/git_runner.h"
#include "support/unicode.h"

namespace project {

std::optional<std::string> current_branch(const std::filesystem::path& folder) {
  auto run = git::run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!run || !run->success) return std::nullopt;
  std::string_view branch = support::trim(run->out);
  if (branch.empty()) return std::nullopt;
  return std::string(branch);
}

}  // namespace project
