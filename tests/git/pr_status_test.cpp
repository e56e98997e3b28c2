/*
 * Checks how the check results of a pull request are turned into typed checks with one overall
 * verdict, and how the whole status is written to and read from JSON. The table-driven part feeds
 * raw context nodes to parse_rollup(), which accepts malformed nodes. The stored form is read
 * strictly instead: wrong types, missing fields and repeated fields are errors that name their
 * position.
 */
#include "git/pr_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using git::PrCheck;
using git::PrStatus;
using support::Json;

// One row of the table: the nodes as JSON text, with the checks and the verdict they must give.
struct RollupCase {
  // Also used as the suffix of the test's name, so it must be unique and consist of letters and
  // digits.
  const char* name;
  const char* nodes;  // a JSON array of context nodes
  std::vector<PrCheck> checks;
  git::Rollup rollup;
};

// GoogleTest finds this function by its parameter type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const RollupCase& c, std::ostream* os) { *os << c.name; }

class ParseRollupTest : public ::testing::TestWithParam<RollupCase> {};

TEST_P(ParseRollupTest, ChecksAndRollup) {
  const RollupCase& c = GetParam();
  // The elements stay plain Json values, so a node that is not even an object still reaches
  // parse_rollup().
  auto result = git::parse_rollup(Json::parse(c.nodes).get<std::vector<Json>>());
  EXPECT_EQ(result.checks, c.checks);
  EXPECT_EQ(result.rollup, c.rollup);
}

// The rows fix these rules. A check run takes its conclusion, or its status if that is null or
// empty, and keeps the text's case although matching ignores it. A state that is not recognised is
// pending, and a node without a usable name is called "check". For the verdict, pending outranks
// failure: a failed build beside a running lint gives Pending. Skipped and neutral checks do not
// prevent Success, and an empty list gives None.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRollupTest,
    ::testing::Values(
        RollupCase{"Empty", "[]", {}, git::Rollup::None},
        RollupCase{"FailedAndRunningIsPending",
                   R"([{"__typename":"CheckRun","name":"build","conclusion":"FAILURE",
                        "status":"COMPLETED","detailsUrl":"https://ci/1","workflowName":"CI"},
                       {"__typename":"CheckRun","name":"lint","conclusion":null,
                        "status":"IN_PROGRESS"}])",
                   {{.name = "build",
                     .bucket = git::CheckBucket::Failure,
                     .state = "FAILURE",
                     .url = "https://ci/1",
                     .workflow = "CI"},
                    {.name = "lint", .bucket = git::CheckBucket::Pending, .state = "IN_PROGRESS"}},
                   git::Rollup::Pending},
        RollupCase{"EmptyConclusionTakesStatus",
                   R"([{"name":"t","conclusion":"","status":"COMPLETED"}])",
                   {{.name = "t", .bucket = git::CheckBucket::Pending, .state = "COMPLETED"}},
                   git::Rollup::Pending},
        RollupCase{
            "StatusContextKeepsLowerCaseAndHasNoWorkflow",
            R"([{"__typename":"StatusContext","context":"ci/x","state":"success",
                        "targetUrl":"","workflowName":"ignored"},
                       {"__typename":"StatusContext","state":"error"}])",
            {{.name = "ci/x", .bucket = git::CheckBucket::Success, .state = "success", .url = ""},
             {.name = "check", .bucket = git::CheckBucket::Failure, .state = "error"}},
            git::Rollup::Failure},
        RollupCase{"SuccessNeutralAndSkippedPass",
                   R"([{"name":"a","conclusion":"SUCCESS"},{"name":"b","conclusion":"NEUTRAL"},
                       {"name":"c","conclusion":"SKIPPED"}])",
                   {{.name = "a", .bucket = git::CheckBucket::Success, .state = "SUCCESS"},
                    {.name = "b", .bucket = git::CheckBucket::Success, .state = "NEUTRAL"},
                    {.name = "c", .bucket = git::CheckBucket::Skipped, .state = "SKIPPED"}},
                   git::Rollup::Success},
        RollupCase{
            "EveryFailureState",
            R"([{"conclusion":"ERROR"},{"conclusion":"TIMED_OUT"},
                       {"conclusion":"cancelled"},{"conclusion":"ACTION_REQUIRED"},
                       {"conclusion":"STARTUP_FAILURE"}])",
            {{.name = "check", .bucket = git::CheckBucket::Failure, .state = "ERROR"},
             {.name = "check", .bucket = git::CheckBucket::Failure, .state = "TIMED_OUT"},
             {.name = "check", .bucket = git::CheckBucket::Failure, .state = "cancelled"},
             {.name = "check", .bucket = git::CheckBucket::Failure, .state = "ACTION_REQUIRED"},
             {.name = "check", .bucket = git::CheckBucket::Failure, .state = "STARTUP_FAILURE"}},
            git::Rollup::Failure},
        RollupCase{"UnknownStatesAndJunkNodesArePending",
                   R"([{"__typename":"StatusContext","context":"s","state":"EXPECTED"},
                       {"name":"stale","conclusion":"STALE"},
                       {"name":5,"conclusion":7,"status":["x"],"detailsUrl":null},
                       "not an object"])",
                   {{.name = "s", .bucket = git::CheckBucket::Pending, .state = "EXPECTED"},
                    {.name = "stale", .bucket = git::CheckBucket::Pending, .state = "STALE"},
                    {.name = "check", .bucket = git::CheckBucket::Pending, .state = ""},
                    {.name = "check", .bucket = git::CheckBucket::Pending, .state = ""}},
                   git::Rollup::Pending}),
    [](const auto& info) { return std::string(info.param.name); });

// The second check has no url or workflow; both keys must still appear, as null.
TEST(PrStatusTest, JsonKeepsEveryKeyInOrder) {
  PrStatus status{
      .number = 42,
      .url = "https://github.com/o/r/pull/42",
      .state = git::PrState::Open,
      .head_branch = "calm-river",
      .head_sha = "abc123",
      .checks = {{.name = "build",
                  .bucket = git::CheckBucket::Success,
                  .state = "SUCCESS",
                  .url = "https://ci/1",
                  .workflow = "CI"},
                 {.name = "ci/x", .bucket = git::CheckBucket::Pending, .state = "PENDING"}},
      .rollup = git::Rollup::Pending};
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

// Its check has a workflow but no url, so the round trip covers a set and an unset optional field.
PrStatus sample_status() {
  return {.number = 7,
          .url = "https://github.com/o/r/pull/7",
          .state = git::PrState::Open,
          .head_branch = "b",
          .head_sha = "s",
          .checks = {{.name = "n",
                      .bucket = git::CheckBucket::Skipped,
                      .state = "SKIPPED",
                      .workflow = "W"}},
          .rollup = git::Rollup::Success};
}

// The unset url is written as null and must read back as unset, or the two values would differ.
TEST(PrStatusTest, StoredFormReadsBackEqual) {
  const PrStatus status = sample_status();
  const std::string text = support::to_pretty(Json(status));
  EXPECT_EQ(support::read_json(text, git::read_pr_status), status);
}

TEST(PrStatusTest, StrictReading) {
  // Completes an object whose first five fields are valid. The argument has to begin with a comma
  // and leave out the closing brace.
  auto with = [](const std::string& rest) {
    return R"({"number":7,"url":"u","state":"OPEN","head_branch":"b","head_sha":"s")" + rest + "}";
  };
  // The value expected from the first two rows: a url that is absent and one that is null read the
  // same.
  const PrStatus bare{.number = 7,
                      .url = "u",
                      .state = git::PrState::Open,
                      .head_branch = "b",
                      .head_sha = "s",
                      .checks = {{.name = "n", .bucket = git::CheckBucket::Pending, .state = ""}},
                      .rollup = git::Rollup::Pending};
  struct Row {
    std::string text;
    support::Result<PrStatus> expected;
  };
  // Columns count from 1 and point to where the reader noticed the problem. A missing field shows
  // only at the closing brace, character 86 of that text. A repeated field is reported at the end
  // of its second key, column 106, before the value is read. The wrong type is reported at the end
  // of the string "7", column 13.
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
  // Turns either outcome into text, so that a failing row prints readable JSON or the error
  // message. The prefixes keep a value and an error from ever comparing equal.
  auto describe = [](const support::Result<PrStatus>& r) {
    return r ? "ok " + Json(*r).dump() : "error " + r.error().text;
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(support::read_json(row.text, git::read_pr_status)), describe(row.expected))
        << row.text;
  }
}

}  // namespace
