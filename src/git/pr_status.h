// The last known status of a workspace's pull request and of its checks, as GitHub reported it.
//
// Plain records: filled by the GitHub client, stored by the registry ("pr" of a workspace in
// registry.json), sent to the page in `workspace:pr`. Equality is field by field (checks in order)
// and is what the registry and the supervisor use to notice a changed status. All functions are
// pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/reader.h"
#include "support/json/record.h"
#include "support/json/vocabulary.h"
#include "support/result.h"

namespace git {

// Where a check stands, sorted from GitHub's many conclusions and states.
enum class CheckBucket { Success, Failure, Pending, Skipped };

constexpr auto json_vocabulary(CheckBucket) {
  return support::vocabulary<CheckBucket>("success", "failure", "pending", "skipped");
}

// All checks together: none at all, any still running, any failed, or every one passed.
enum class Rollup { None, Pending, Failure, Success };

constexpr auto json_vocabulary(Rollup) {
  return support::vocabulary<Rollup>("none", "pending", "failure", "success");
}

// GitHub's states of a pull request, in GitHub's own texts.
enum class PrState { Open, Closed, Merged };

constexpr auto json_vocabulary(PrState) {
  return support::vocabulary<PrState>("OPEN", "CLOSED", "MERGED");
}

using support::to_text;

// One check of the pull request's head commit: a check run or a commit status.
struct PrCheck {
  std::string name;  // "check" when GitHub gave none
  CheckBucket bucket = CheckBucket::Pending;
  std::string state;  // GitHub's text as given, possibly empty
  std::optional<std::string> url;
  std::optional<std::string> workflow;  // never set for a commit status

  bool operator==(const PrCheck&) const = default;
};

constexpr auto json_fields(std::type_identity<PrCheck>) {
  return support::record<PrCheck>("struct PrCheck")
      .member("name", &PrCheck::name)
      .member("bucket", &PrCheck::bucket)
      .member("state", &PrCheck::state)
      .member("url", &PrCheck::url)
      .member("workflow", &PrCheck::workflow);
}

struct PrStatus {
  int64_t number = 0;
  std::string url;
  PrState state = PrState::Open;
  std::string head_branch;
  std::string head_sha;
  std::vector<PrCheck> checks;  // GitHub's order
  Rollup rollup = Rollup::None;

  bool operator==(const PrStatus&) const = default;
};

constexpr auto json_fields(std::type_identity<PrStatus>) {
  return support::record<PrStatus>("struct PrStatus")
      .member("number", &PrStatus::number)
      .member("url", &PrStatus::url)
      .member("state", &PrStatus::state)
      .member("head_branch", &PrStatus::head_branch)
      .member("head_sha", &PrStatus::head_sha)
      .member("checks", &PrStatus::checks)
      .member("rollup", &PrStatus::rollup);
}

struct CheckRollup {
  std::vector<PrCheck> checks;  // one per context node, same order
  Rollup rollup = Rollup::None;
};

// Sorts GitHub's status-check context nodes (statusCheckRollup.contexts.nodes, each node's
// workflow name already copied into "workflowName") into buckets and rolls them up. Never fails:
// missing or mistyped members take their defaults.
CheckRollup parse_rollup(const std::vector<support::Json>& nodes);

// JSON forms by the field lists above: every key written (null for an absent optional) in the
// list's order; `support::Json j = status;` works, to be dumped compact or pretty as needed.
using support::to_json;

// The strict reader of the stored form ("pr" of a workspace in registry.json): every PrStatus key
// is required, a repeated key or a mistyped value fails with the reader's sentence; a check's "url"
// and "workflow" may be absent or null. Unknown keys are skipped.
[[nodiscard]] support::Result<PrStatus> read_pr_status(const support::JsonValue& value);

}  // namespace git
