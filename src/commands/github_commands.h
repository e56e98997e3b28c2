// The GitHub-facing workspace bodies: opening a workspace's pull request and
// checking a pull request out as a new workspace.
//
// Each blocks on git and on one or two GitHub requests (10 s each); run them
// as tasks. Error texts are the user's sentence, passed on unchanged.
#pragma once

#include <string>
#include <type_traits>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace project {
class Registry;
}
namespace github {
class GithubManager;
}
namespace supervisor {
class SupervisorControl;
}

namespace commands {

class TelemetryControl;

struct PrResult {
  std::string branch;
  std::string base;
  std::string url;
};

constexpr auto json_fields(std::type_identity<PrResult>) {
  return support::record<PrResult>("struct PrResult")
      .member("branch", &PrResult::branch)
      .member("base", &PrResult::base)
      .member("url", &PrResult::url);
}
using support::to_json;

// Pushes the branch, then opens its pull request. When the creation timed
// out or GitHub refused it as a duplicate (422), the branch's open pull
// request is looked up and its address answered instead of the error.
[[nodiscard]] support::Result<PrResult> create_workspace_pr(
    project::Registry& registry, github::GithubManager& github,
    const supervisor::SupervisorControl* supervisor, TelemetryControl& telemetry,
    const std::string& workspace_id, const std::string& title, const std::string& body);

}  // namespace commands
