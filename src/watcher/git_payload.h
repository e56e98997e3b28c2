// The payload of the `workspace:git` event: one workspace's git state as the page shows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/changes.h"
#include "support/json.h"

namespace watcher {

struct GitPayload {
  std::string workspace_id{};
  git::DiffStat diff_stat{};
  // Against HEAD, for the workspace on screen only; none (JSON null) for every other one.
  std::optional<std::vector<git::FileChange>> changes{};
  // The checked-out branch ("HEAD" when detached); none when git cannot tell.
  std::optional<std::string> branch{};

  bool operator==(const GitPayload&) const = default;
};

// {"workspaceId", "diffStat", "changes", "branch"} in that order; absent values are null.
void to_json(support::Json& j, const GitPayload& payload);

}  // namespace watcher
