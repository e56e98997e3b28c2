// The payload of the `workspace:git` event: one workspace's git state as the page shows it.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "git/changes.h"
#include "support/json/json.h"
#include "support/json/record.h"

namespace watcher {

struct GitPayload {
  std::string workspace_id{};
  git::DiffStat diff_stat{};
  // Against HEAD, for the workspace on screen only; none (JSON null) for every other one.
  std::optional<std::vector<git::FileChange>> changes{};
  // The checked-out branch ("HEAD" when detached); none when git cannot tell.
  std::optional<std::string> branch{};
  // Why the state could not be read at all: "workspace folder no longer exists: <folder>" for a
  // folder deleted behind the core's back (whose counts would otherwise read as a clean
  // checkout); none while the folder is there.
  std::optional<std::string> error{};

  bool operator==(const GitPayload&) const = default;
};

constexpr auto json_fields(std::type_identity<GitPayload>) {
  return support::record<GitPayload>("struct GitPayload")
      .member("workspaceId", &GitPayload::workspace_id)
      .member("diffStat", &GitPayload::diff_stat)
      .member("changes", &GitPayload::changes)
      .member("branch", &GitPayload::branch)
      .member("error", &GitPayload::error);
}
using support::to_json;

// The error of a workspace whose folder is gone from the disk, or has something else standing in
// its place; none when it is there, or cannot be examined (git then says what is wrong).
std::optional<std::string> missing_folder_error(const std::string& folder);

}  // namespace watcher
