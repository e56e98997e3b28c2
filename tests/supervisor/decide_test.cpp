/*
 * Checks how decide() turns a pull-request status and an autofix mode into a new entry state and,
 * when a fix is due, a prompt for the agent. It then checks the text of that prompt and the JSON
 * form of the payloads. decide() changes the entry in place, so its phase, attempts and fix head
 * carry over from one call to the next. No supervisor or clock is involved: the tests build their
 * entries and statuses by hand.
 */
#include "supervisor/decide.h"

#include <gtest/gtest.h>

#include "supervisor/state.h"
#include "support/json/json.h"

namespace supervisor {
namespace {

using project::AutofixMode;

// In the stored texts of the state and the roll-up, as the cases read best.
git::PrStatus status_with(std::string_view state, std::string_view rollup,
                          std::string head = "sha-1") {
  // The one check stays failed whatever the roll-up says, so a case with "success" shows that the
  // decision goes by the roll-up and not by the list of checks. A text that is not a known state
  // or roll-up stops the test at value().
  return git::PrStatus{
      .number = 42,
      .url = "https://github.com/o/r/pull/42",
      .state = support::from_text<git::PrState>(state).value(),
      .head_branch = "feature/login",
      .head_sha = std::move(head),
      .checks = {{.name = "lint", .bucket = git::CheckBucket::Failure, .state = "FAILURE"}},
      .rollup = support::from_text<git::Rollup>(rollup).value()};
}

struct DecideCase {
  std::string name;
  // The entry as it stands before the call; the fields from phase on are what it must hold or
  // produce afterwards.
  WsRuntime before;
  std::optional<git::PrStatus> status;
  AutofixMode mode;
  Phase phase;
  uint32_t attempts;
  // The head that the latest fix was sent for, empty again after success.
  std::optional<std::string> fix_head;
  std::optional<bool> prompt_pushes;  // none: no prompt
  // Has a default so that cases which expect no error can leave it out.
  std::optional<std::string> error{};
};

TEST(Decide, RuleTable) {
  const WsRuntime fresh{};
  const WsRuntime fixing{.fix_head = "old", .attempts = 2, .phase = Phase::Fixing};
  // Its fix head equals the default head of status_with, so the failure is seen on a commit that
  // was already sent for fixing.
  const WsRuntime fixed_sha1{.fix_head = "sha-1", .attempts = 3, .phase = Phase::Running};
  // One attempt below the limit of five, so one more super fix is allowed.
  const WsRuntime counted{.fix_head = "old", .attempts = 4, .phase = Phase::Failing};
  // At the limit for super mode; auto mode ignores the count.
  const WsRuntime spent{.fix_head = "old", .attempts = 5, .phase = Phase::Running};
  const WsRuntime busy{.working = true};
  // An "auto" fix of sha-1 whose send failed.
  const WsRuntime unsent{.unsent_head = "sha-1", .unsent_error = "agent did not start"};
  // The unsent head differs from sha-1, so it does not hold back a fix of sha-1.
  const WsRuntime unsent_old{.unsent_head = "old", .unsent_error = "agent did not start"};

  // Fixing outweighs the status. A missing, merged or closed pull request gives Idle and keeps the
  // count, while success clears the count and the fix head. On an open failure, a head that was
  // already fixed waits for a new commit. A new head gets a fix unless the mode is off, the agent
  // is busy, the super attempts are spent, or auto already failed to send for that head. For
  // example, counted with sha-1 in super mode goes from 4 to 5 attempts, with fix head sha-1 and a
  // prompt that pushes.
  const std::vector<DecideCase> cases = {
      {"fixing ignores any status", fixing, status_with("OPEN", "success"), AutofixMode::Super,
       Phase::Fixing, 2, "old", std::nullopt},
      {"fixing ignores no status", fixing, std::nullopt, AutofixMode::Auto, Phase::Fixing, 2, "old",
       std::nullopt},
      {"no pull request", counted, std::nullopt, AutofixMode::Super, Phase::Idle, 4, "old",
       std::nullopt},
      {"merged with failing checks", counted, status_with("MERGED", "failure"), AutofixMode::Super,
       Phase::Idle, 4, "old", std::nullopt},
      {"closed with failing checks", fresh, status_with("CLOSED", "failure"), AutofixMode::Auto,
       Phase::Idle, 0, std::nullopt, std::nullopt},
      {"success resets the count", counted, status_with("OPEN", "success"), AutofixMode::Super,
       Phase::Passing, 0, std::nullopt, std::nullopt},
      {"pending", counted, status_with("OPEN", "pending"), AutofixMode::Super, Phase::Running, 4,
       "old", std::nullopt},
      {"no checks", counted, status_with("OPEN", "none"), AutofixMode::Super, Phase::Idle, 4, "old",
       std::nullopt},
      {"failure with auto-fix off", fresh, status_with("OPEN", "failure"), AutofixMode::Off,
       Phase::Failing, 0, std::nullopt, std::nullopt},
      {"same head after an auto fix", fixed_sha1, status_with("OPEN", "failure"), AutofixMode::Auto,
       Phase::AwaitingPush, 3, "sha-1", std::nullopt},
      {"same head after a super fix", fixed_sha1, status_with("OPEN", "failure"),
       AutofixMode::Super, Phase::Running, 3, "sha-1", std::nullopt},
      {"super attempts spent", spent, status_with("OPEN", "failure"), AutofixMode::Super,
       Phase::Exhausted, 5, "old", std::nullopt},
      {"auto has no limit", spent, status_with("OPEN", "failure"), AutofixMode::Auto, Phase::Fixing,
       5, "sha-1", false},
      {"agent busy", busy, status_with("OPEN", "failure"), AutofixMode::Auto, Phase::Failing, 0,
       std::nullopt, std::nullopt},
      {"auto head whose fix was not sent", unsent, status_with("OPEN", "failure"),
       AutofixMode::Auto, Phase::Failing, 0, std::nullopt, std::nullopt, "agent did not start"},
      {"auto sends a head after another unsent one", unsent_old, status_with("OPEN", "failure"),
       AutofixMode::Auto, Phase::Fixing, 0, "sha-1", false},
      {"super sends a head unsent in auto", unsent, status_with("OPEN", "failure"),
       AutofixMode::Super, Phase::Fixing, 1, "sha-1", true},
      {"auto fix", fresh, status_with("OPEN", "failure"), AutofixMode::Auto, Phase::Fixing, 0,
       "sha-1", false},
      {"fifth super fix", counted, status_with("OPEN", "failure"), AutofixMode::Super,
       Phase::Fixing, 5, "sha-1", true},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // decide() writes into the entry, so each case works on a copy.
    WsRuntime entry = c.before;
    std::optional<std::string> prompt = decide(entry, c.status, c.mode);
    EXPECT_EQ(entry.phase, c.phase);
    EXPECT_EQ(entry.attempts, c.attempts);
    EXPECT_EQ(entry.fix_head, c.fix_head);
    EXPECT_EQ(entry.error, c.error);
    // The next line dereferences prompt_pushes when there is a prompt, so a mismatch has to stop
    // here.
    ASSERT_EQ(prompt.has_value(), c.prompt_pushes.has_value());
    if (prompt) EXPECT_EQ(*prompt, autofix_prompt(*c.status, *c.prompt_pushes));
  }
}

TEST(Decide, SuperModeStopsAfterFiveAttemptsUntilChecksPass) {
  WsRuntime entry;
  auto fail_and_fix = [&](int commit) {
    // Each commit gets its own head, since a failure on the head last fixed would send nothing.
    auto prompt = decide(entry, status_with("OPEN", "failure", "sha-" + std::to_string(commit)),
                         AutofixMode::Super);
    // In Fixing, decide() ignores the status, so without this step the second call would do
    // nothing.
    if (entry.phase == Phase::Fixing) entry.phase = Phase::Running;  // the fix turn ended
    return prompt.has_value();
  };
  // Attempts climb from 1 to 5, one for each new head.
  for (int commit = 1; commit <= 5; ++commit) EXPECT_TRUE(fail_and_fix(commit)) << commit;
  EXPECT_EQ(entry.attempts, 5u);
  // The sixth new head finds the count at 5, so no prompt is made.
  EXPECT_FALSE(fail_and_fix(6));
  EXPECT_EQ(entry.phase, Phase::Exhausted);

  // Passing checks set the count to 0, so the failure on sha-8 is attempt 1 of a new series.
  decide(entry, status_with("OPEN", "success", "sha-7"), AutofixMode::Super);
  EXPECT_EQ(entry.attempts, 0u);
  EXPECT_TRUE(fail_and_fix(8));
  EXPECT_EQ(entry.attempts, 1u);
}

// What the agent is told, and so does: which pull request and checks, where to find their logs,
// and, by mode, whether it pushes the fix itself or leaves the push to the person.
TEST(AutofixPrompt, TellsTheAgentWhatFailedAndWhetherToPush) {
  git::PrStatus status = status_with("OPEN", "failure");
  // The passing check stands between the two failed ones, so "(lint, test)" shows that it is left
  // out and that the order is kept.
  status.checks = {{.name = "lint", .bucket = git::CheckBucket::Failure},
                   {.name = "build", .bucket = git::CheckBucket::Success},
                   {.name = "test", .bucket = git::CheckBucket::Failure}};
  struct Case {
    bool push;
    std::vector<std::string> says;
    // Guards against a prompt that also carries the other mode's instruction.
    std::vector<std::string> never_says;
  };
  const std::vector<std::string> both = {
      "pull request #42 is failing (lint, test)",  // the failed checks only, in GitHub's order
      "`gh pr checks`",
      "`gh run list --branch feature/login --limit 5`",
      "`gh run view <run-id> --log-failed`",
      "`git add -A`",
  };
  const std::vector<Case> cases = {
      {true,
       {"push to the existing branch \"feature/login\" on origin",
        "Do NOT open a new pull request"},
       {"Do NOT push"}},
      {false, {"Do NOT push", "the user will review and push"}, {"push to the existing branch"}},
  };
  for (const Case& c : cases) {
    const std::string prompt = autofix_prompt(status, c.push);
    for (const std::string& part : both) EXPECT_NE(prompt.find(part), std::string::npos) << part;
    for (const std::string& part : c.says)
      EXPECT_NE(prompt.find(part), std::string::npos) << c.push << ": " << part;
    for (const std::string& part : c.never_says)
      EXPECT_EQ(prompt.find(part), std::string::npos) << c.push << ": " << part;
  }
}

TEST(AutofixPrompt, FailingCheckText) {
  struct Case {
    const char* label;
    std::vector<git::PrCheck> checks;
    // The text expected between the parentheses of the first line.
    std::string text;
  };
  // The fallback is used when no check has failed, not when the joined text is empty: one unnamed
  // failure gives "failing ()". Names are joined with ", ", so an unnamed failure before "test"
  // gives ", test".
  const std::vector<Case> cases = {
      {"none failed",
       {{.name = "slow", .bucket = git::CheckBucket::Pending},
        {.name = "docs", .bucket = git::CheckBucket::Skipped}},
       "one or more checks"},
      {"no checks", {}, "one or more checks"},
      {"duplicates kept",
       {{.name = "e2e", .bucket = git::CheckBucket::Failure},
        {.name = "e2e", .bucket = git::CheckBucket::Failure}},
       "e2e, e2e"},
      {"unnamed failures still listed",
       {{.name = "", .bucket = git::CheckBucket::Failure},
        {.name = "test", .bucket = git::CheckBucket::Failure}},
       ", test"},
      {"one unnamed failure", {{.name = "", .bucket = git::CheckBucket::Failure}}, ""},
  };
  git::PrStatus status = status_with("OPEN", "failure");
  // A negative number shows that the number is printed as it stands, giving "#-3".
  status.number = -3;
  for (const Case& c : cases) {
    status.checks = c.checks;
    // Compares the complete first line, so extra text around the list fails the case too.
    EXPECT_TRUE(autofix_prompt(status, false)
                    .starts_with("The CI pipeline for pull request #-3 is failing (" + c.text +
                                 "). Investigate and fix it.\n"))
        << c.label;
  }
}

TEST(Payloads, JsonForms) {
  // The attempts, mode and phase set here differ from the defaults checked for "w2" below, so one
  // that is lost on the way shows in the text.
  WsRuntime entry{.error = "GitHub request timed out",
                  .pr = git::PrStatus{.number = 7,
                                      .url = "u",
                                      .state = git::PrState::Open,
                                      .head_branch = "b",
                                      .head_sha = "s",
                                      .checks = {{.name = "ci",
                                                  .bucket = git::CheckBucket::Failure,
                                                  .state = "FAILURE",
                                                  .url = "https://ci",
                                                  .workflow = std::nullopt}},
                                      .rollup = git::Rollup::Failure},
                  .attempts = 2,
                  .working = true,
                  .needs_attention = true,
                  .mode = project::AutofixMode::Super,
                  .phase = Phase::AwaitingPush};
  // Compares text and not parsed values, so the order of the keys and the explicit nulls are
  // checked too: an empty workflow is written as null, not left out.
  EXPECT_EQ(
      support::to_compact(support::Json(pr_payload("w1", entry))),
      R"({"workspaceId":"w1","status":{"number":7,"url":"u","state":"OPEN",)"
      R"("head_branch":"b","head_sha":"s","checks":[{"name":"ci","bucket":"failure",)"
      R"("state":"FAILURE","url":"https://ci","workflow":null}],"rollup":"failure"},)"
      R"("phase":"awaiting_push","attempts":2,"mode":"super","error":"GitHub request timed out"})");
  // Both payloads take their error from the same field of the entry, and working gives the
  // activity "working".
  EXPECT_EQ(support::to_compact(support::Json(session_payload("w1", entry))),
            R"({"workspaceId":"w1","activity":"working","awaitingInput":false,)"
            R"("needsAttention":true,"error":"GitHub request timed out"})");
  // A default entry still writes each key, with null for the missing status and error.
  EXPECT_EQ(
      support::to_compact(support::Json(pr_payload("w2", WsRuntime{}))),
      R"({"workspaceId":"w2","status":null,"phase":"idle","attempts":0,"mode":"off","error":null})");
  EXPECT_EQ(support::to_compact(support::Json(NotifyPayload{"w3", NoticeKind::AwaitingInput})),
            R"({"workspaceId":"w3","kind":"awaiting_input"})");
}

}  // namespace
}  // namespace supervisor
