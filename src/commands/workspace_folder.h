// The folder a workspace works in, as the commands that look into it or hand it to the agent
// resolve it: the registry's record, checked against the disk. A folder deleted behind the
// core's back is said so plainly, instead of passing for a clean checkout (git run in a missing
// folder lists nothing) or going to an agent that can only fail there. The record and the chat
// history are left as they are, so nothing is lost and the workspace can still be removed.
//
// Stateless; any thread. Takes the registry's lock only for the lookup.
#pragma once

#include <optional>
#include <string>

#include "support/result.h"

namespace project {
class Registry;
}

namespace commands {

// The workspace's folder; none when the registry knows no such workspace (each command answers
// that in its own way); "workspace folder no longer exists: <folder>" when it is gone from the
// disk, or something else now stands in its place.
[[nodiscard]] support::Result<std::optional<std::string>> workspace_folder(
    const project::Registry& registry, const std::string& workspace_id);

}  // namespace commands
