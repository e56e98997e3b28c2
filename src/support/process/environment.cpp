/*
 * Builds the child's variables as a list in which a later setting replaces an earlier one, so the
 * marks, set last, win over anything inherited or requested.
 */
#include "support/process/environment.h"

#include <algorithm>

#include "support/process/orphans.h"

extern char** environ;

namespace support::detail {

std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> vars;
  if (!options.clear_env) {
    for (char** entry = environ; entry && *entry; ++entry) vars.emplace_back(*entry);
  }
  const auto set = [&](const std::string& prefix, const std::optional<std::string>& value) {
    // The prefix ends in "=", so changing PATH leaves PATHEXT alone; without a value the variable
    // is simply removed.
    std::erase_if(vars, [&](const std::string& var) { return var.starts_with(prefix); });
    if (value) vars.push_back(prefix + *value);
  };
  for (const EnvChange& change : options.env) set(change.name + "=", change.value);
  const auto set_mark = [&](const std::string& mark) {
    const std::size_t value_at = mark.find('=') + 1;
    set(mark.substr(0, value_at), mark.substr(value_at));
  };
  set_mark(started_mark());
  if (options.end_descendants) set_mark(kept_mark());
  return vars;
}

}  // namespace support::detail
