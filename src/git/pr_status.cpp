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

std::string bucket_for(const std::string& state) {
  const std::string upper = ascii_upper(state);
  if (upper == "SUCCESS" || upper == "NEUTRAL") return "success";
  if (upper == "SKIPPED") return "skipped";
  static constexpr std::string_view kFailed[] = {"FAILURE",   "ERROR",           "TIMED_OUT",
                                                 "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE"};
  if (std::ranges::find(kFailed, upper) != std::end(kFailed)) return "failure";
  return "pending";
}

PrCheck check_from_node(const Json& node) {
  PrCheck check;
  if (string_member(node, "__typename") == "StatusContext") {
    check.name = string_member(node, "context").value_or("check");
    check.state = string_member(node, "state").value_or("");
    check.url = string_member(node, "targetUrl");
  } else {
    check.name = string_member(node, "name").value_or("check");
    auto conclusion = string_member(node, "conclusion");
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

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

CheckRollup parse_rollup(const std::vector<Json>& nodes) {
  CheckRollup result;
  result.checks.reserve(nodes.size());
  for (const Json& node : nodes) result.checks.push_back(check_from_node(node));

  auto any_in = [&](std::string_view bucket) {
    return std::ranges::any_of(result.checks,
                               [&](const PrCheck& check) { return check.bucket == bucket; });
  };
  // Pending is tested before failure: the status is not final while any check still runs.
  if (result.checks.empty()) {
    result.rollup = "none";
  } else if (any_in("pending")) {
    result.rollup = "pending";
  } else if (any_in("failure")) {
    result.rollup = "failure";
  } else {
    result.rollup = "success";
  }
  return result;
}

support::Result<PrCheck> read_pr_check(const support::JsonValue& value) {
  PrCheck check;
  auto ok = support::read_object(value, "struct PrCheck",
                                 {
                                     support::field("name", check.name),
                                     support::field("bucket", check.bucket),
                                     support::field("state", check.state),
                                     support::field("url", check.url),
                                     support::field("workflow", check.workflow),
                                 });
  if (!ok) return support::fail(std::move(ok.error()));
  return check;
}

support::Result<PrStatus> read_pr_status(const support::JsonValue& value) {
  PrStatus status;
  auto ok = support::read_object(value, "struct PrStatus",
                                 {
                                     support::field("number", status.number),
                                     support::field("url", status.url),
                                     support::field("state", status.state),
                                     support::field("head_branch", status.head_branch),
                                     support::field("head_sha", status.head_sha),
                                     support::field("checks", status.checks, read_pr_check),
                                     support::field("rollup", status.rollup),
                                 });
  if (!ok) return support::fail(std::move(ok.error()));
  return status;
}

void to_json(Json& j, const PrCheck& check) {
  j = Json::object();
  j["name"] = check.name;
  j["bucket"] = check.bucket;
  j["state"] = check.state;
  j["url"] = optional_text(check.url);
  j["workflow"] = optional_text(check.workflow);
}

void to_json(Json& j, const PrStatus& status) {
  j = Json::object();
  j["number"] = status.number;
  j["url"] = status.url;
  j["state"] = status.state;
  j["head_branch"] = status.head_branch;
  j["head_sha"] = status.head_sha;
  Json checks = Json::array();
  for (const PrCheck& check : status.checks) checks.push_back(check);
  j["checks"] = std::move(checks);
  j["rollup"] = status.rollup;
}

}  // namespace git
