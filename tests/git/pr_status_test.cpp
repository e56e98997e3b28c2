#include "git/pr_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using git::PrCheck;
using git::PrStatus;
using support::Json;

struct RollupCase {
  const char* name;
  const char* nodes;  // a JSON array of context nodes
  std::vector<PrCheck> checks;
  std::string rollup;
};

void PrintTo(const RollupCase& c, std::ostream* os) { *os << c.name; }

class ParseRollupTest : public ::testing::TestWithParam<RollupCase> {};

TEST_P(ParseRollupTest, ChecksAndRollup) {
  const RollupCase& c = GetParam();
  auto result = git::parse_rollup(Json::parse(c.nodes).get<std::vector<Json>>());
  EXPECT_EQ(result.checks, c.checks);
  EXPECT_EQ(result.rollup, c.rollup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRollupTest,
    ::testing::Values(
        RollupCase{"Empty", "[]", {}, "none"},
        RollupCase{"FailedAndRunningIsPending",
                   R"([{"__typename":"CheckRun","name":"build","conclusion":"FAILURE",
                        "status":"COMPLETED","detailsUrl":"https://ci/1","workflowName":"CI"},
                       {"__typename":"CheckRun","name":"lint","conclusion":null,
                        "status":"IN_PROGRESS"}])",
                   {{.name = "build",
                     .bucket = "failure",
                     .state = "FAILURE",
                     .url = "https://ci/1",
                     .workflow = "CI"},
                    {.name = "lint", .bucket = "pending", .state = "IN_PROGRESS"}},
                   "pending"},
        RollupCase{"EmptyConclusionTakesStatus",
                   R"([{"name":"t","conclusion":"","status":"COMPLETED"}])",
                   {{.name = "t", .bucket = "pending", .state = "COMPLETED"}},
                   "pending"},
        RollupCase{"StatusContextKeepsLowerCaseAndHasNoWorkflow",
                   R"([{"__typename":"StatusContext","context":"ci/x","state":"success",
                        "targetUrl":"","workflowName":"ignored"},
                       {"__typename":"StatusContext","state":"error"}])",
                   {{.name = "ci/x", .bucket = "success", .state = "success", .url = ""},
                    {.name = "check", .bucket = "failure", .state = "error"}},
                   "failure"},
        RollupCase{"SuccessNeutralAndSkippedPass",
                   R"([{"name":"a","conclusion":"SUCCESS"},{"name":"b","conclusion":"NEUTRAL"},
                       {"name":"c","conclusion":"SKIPPED"}])",
                   {{.name = "a", .bucket = "success", .state = "SUCCESS"},
                    {.name = "b", .bucket = "success", .state = "NEUTRAL"},
                    {.name = "c", .bucket = "skipped", .state = "SKIPPED"}},
                   "success"},
        RollupCase{"EveryFailureState",
                   R"([{"conclusion":"ERROR"},{"conclusion":"TIMED_OUT"},
                       {"conclusion":"cancelled"},{"conclusion":"ACTION_REQUIRED"},
                       {"conclusion":"STARTUP_FAILURE"}])",
                   {{.name = "check", .bucket = "failure", .state = "ERROR"},
                    {.name = "check", .bucket = "failure", .state = "TIMED_OUT"},
                    {.name = "check", .bucket = "failure", .state = "cancelled"},
                    {.name = "check", .bucket = "failure", .state = "ACTION_REQUIRED"},
                    {.name = "check", .bucket = "failure", .state = "STARTUP_FAILURE"}},
                   "failure"},
        RollupCase{"UnknownStatesAndJunkNodesArePending",
                   R"([{"__typename":"StatusContext","context":"s","state":"EXPECTED"},
                       {"name":"stale","conclusion":"STALE"},
                       {"name":5,"conclusion":7,"status":["x"],"detailsUrl":null},
                       "not an object"])",
                   {{.name = "s", .bucket = "pending", .state = "EXPECTED"},
                    {.name = "stale", .bucket = "pending", .state = "STALE"},
                    {.name = "check", .bucket = "pending", .state = ""},
                    {.name = "check", .bucket = "pending", .state = ""}},
                   "pending"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrStatusTest, JsonKeepsEveryKeyInOrder) {
  PrStatus status{.number = 42,
                  .url = "https://github.com/o/r/pull/42",
                  .state = "OPEN",
                  .head_branch = "calm-river",
                  .head_sha = "abc123",
                  .checks = {{.name = "build",
                              .bucket = "success",
                              .state = "SUCCESS",
                              .url = "https://ci/1",
                              .workflow = "CI"},
                             {.name = "ci/x", .bucket = "pending", .state = "PENDING"}},
                  .rollup = "pending"};
  Json j = status;
  EXPECT_EQ(j.dump(),
            R"({"number":42,"url":"https://github.com/o/r/pull/42","state":"OPEN",)"
            R"("head_branch":"calm-river","head_sha":"abc123","checks":[)"
            R"({"name":"build","bucket":"success","state":"SUCCESS","url":"https://ci/1",)"
            R"("workflow":"CI"},)"
            R"({"name":"ci/x","bucket":"pending","state":"PENDING","url":null,"workflow":null}],)"
            R"("rollup":"pending"})");
}

}  // namespace

namespace {

PrStatus sample_status() {
  return {.number = 7,
          .url = "https://github.com/o/r/pull/7",
          .state = "OPEN",
          .head_branch = "b",
          .head_sha = "s",
          .checks = {{.name = "n", .bucket = "skipped", .state = "SKIPPED", .workflow = "W"}},
          .rollup = "success"};
}

TEST(PrStatusTest, StoredFormReadsBackEqual) {
  const PrStatus status = sample_status();
  const std::string text = support::to_pretty(Json(status));
  EXPECT_EQ(support::read_json(text, git::read_pr_status), status);
}

TEST(PrStatusTest, StrictReading) {
  auto with = [](const std::string& rest) {
    return R"({"number":7,"url":"u","state":"OPEN","head_branch":"b","head_sha":"s")" + rest + "}";
  };
  const PrStatus bare{.number = 7,
                      .url = "u",
                      .state = "OPEN",
                      .head_branch = "b",
                      .head_sha = "s",
                      .checks = {{.name = "n", .bucket = "pending", .state = ""}},
                      .rollup = "pending"};
  struct Row {
    std::string text;
    support::Result<PrStatus> expected;
  };
  const std::vector<Row> rows = {
      // A check without url and workflow, and an unknown key, read fine.
      {with(R"(,"checks":[{"name":"n","bucket":"pending","state":""}],"rollup":"pending","x":1)"),
       bare},
      {with(R"(,"checks":[{"name":"n","bucket":"pending","state":"","url":null}],)"
            R"("rollup":"pending")"),
       bare},
      {with(R"(,"rollup":"none")"), support::fail("missing field `checks` at line 1 column 86")},
      {with(R"(,"checks":[],"rollup":"none","rollup":"none")"),
       support::fail("duplicate field `rollup` at line 1 column 106")},
      {R"({"number":"7"})",
       support::fail("invalid type: string \"7\", expected i64 at line 1 column 13")},
  };
  auto describe = [](const support::Result<PrStatus>& r) {
    return r ? "ok " + Json(*r).dump() : "error " + r.error().text;
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(support::read_json(row.text, git::read_pr_status)), describe(row.expected))
        << row.text;
  }
}

}  // namespace
