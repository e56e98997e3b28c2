/*
 * Turns GitHub's check nodes into uniform records and one combined verdict. Each node is first
 * read as a commit status or a check run, its state text is then sorted into a bucket, and the
 * rollup is derived from the buckets alone. The stored form takes a separate path through the
 * strict record reader.
 */
#include "git/pr_status.h"

#include <algorithm>
#include <string_view>

namespace git {
namespace {

using Json = support::Json;

// GitHub omits, nulls or retypes members freely; only a string member counts as present.
std::optional<std::string> string_member(const Json& node, const char* key) {
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Compares an upper-cased copy, so the check keeps GitHub's spelling. Any text not listed, the
// empty one included, counts as Pending: "IN_PROGRESS" and "" both keep the rollup from looking
// finished.
CheckBucket bucket_for(const std::string& state) {
  const std::string upper = ascii_upper(state);
  if (upper == "SUCCESS" || upper == "NEUTRAL") return CheckBucket::Success;
  if (upper == "SKIPPED") return CheckBucket::Skipped;
  static constexpr std::string_view kFailed[] = {"FAILURE",   "ERROR",           "TIMED_OUT",
                                                 "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE"};
  if (std::ranges::find(kFailed, upper) != std::end(kFailed)) return CheckBucket::Failure;
  return CheckBucket::Pending;
}

PrCheck check_from_node(const Json& node) {
  PrCheck check;
  // A node without a type name compares unequal and is read as a check run.
  if (string_member(node, "__typename") == "StatusContext") {
    check.name = string_member(node, "context").value_or("check");
    check.state = string_member(node, "state").value_or("");
    check.url = string_member(node, "targetUrl");
  } else {
    check.name = string_member(node, "name").value_or("check");
    auto conclusion = string_member(node, "conclusion");
    // A check run has a conclusion only once it has ended; until then its status stands in. A null
    // conclusion with status "QUEUED" gives state "QUEUED" and bucket Pending.
    if (conclusion && !conclusion->empty()) {
      check.state = *conclusion;
    } else {
      check.state = string_member(node, "status").value_or("");
    }
    check.url = string_member(node, "detailsUrl");
    check.workflow = string_member(node, "workflowName");
  }
  check.bucket = bucket_for(check.state);
  return check;
}

}  // namespace

CheckRollup parse_rollup(const std::vector<Json>& nodes) {
  CheckRollup result;
  result.checks.reserve(nodes.size());
  for (const Json& node : nodes) result.checks.push_back(check_from_node(node));

  auto any_in = [&](CheckBucket bucket) {
    return std::ranges::any_of(result.checks,
                               [&](const PrCheck& check) { return check.bucket == bucket; });
  };
  // Pending is tested before failure: the status is not final while any check still runs.
  if (result.checks.empty()) {
    result.rollup = Rollup::None;
  } else if (any_in(CheckBucket::Pending)) {
    result.rollup = Rollup::Pending;
  } else if (any_in(CheckBucket::Failure)) {
    result.rollup = Rollup::Failure;
  } else {
    // Only Success and Skipped buckets are left here, so a list of nothing but skipped checks also
    // counts as Success.
    result.rollup = Rollup::Success;
  }
  return result;
}

support::Result<PrStatus> read_pr_status(const support::JsonValue& value) {
  return support::read_as<PrStatus>(value);
}

}  // namespace git
