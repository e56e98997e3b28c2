/*
 * Turns one polled pull request status into the workspace's next phase and, when a fix is due, the
 * prompt for it. The tests run in order and the first that applies returns, so the prompt is
 * reached only by an open pull request with a failed rollup and no reason left to hold back.
 * Memory between polls lives in the entry, and only a success clears it here.
 */
#include "supervisor/decide.h"

#include <fmt/format.h>

namespace supervisor {

namespace {

// A failed check without a name still counts: only the absence of failed checks gives the
// generic text.
std::string failing_checks_text(const git::PrStatus& status) {
  std::string text;
  // Kept apart from the text because names may be empty: an unnamed failure followed by "lint"
  // gives ", lint".
  bool any = false;
  for (const git::PrCheck& check : status.checks) {
    if (check.bucket != git::CheckBucket::Failure) continue;
    if (any) text += ", ";
    text += check.name;
    any = true;
  }
  return any ? text : std::string("one or more checks");
}

}  // namespace

std::optional<std::string> decide(WsRuntime& entry, const std::optional<git::PrStatus>& status,
                                  project::AutofixMode mode) {
  using project::AutofixMode;
  // The running fix turn ends the phase (turn listener); polls meanwhile change nothing.
  if (entry.phase == Phase::Fixing) return std::nullopt;
  // The attempts and `fix_head` survive, so a reopened pull request with the same failed head is
  // not fixed twice.
  if (!status || status->state != git::PrState::Open) {
    entry.phase = Phase::Idle;
    return std::nullopt;
  }
  using git::Rollup;
  const Rollup rollup = status->rollup;
  if (rollup == Rollup::Success) {
    entry.phase = Phase::Passing;
    entry.attempts = 0;
    entry.fix_head.reset();
    entry.unsent_head.reset();
    entry.unsent_error.reset();
    return std::nullopt;
  }
  if (rollup == Rollup::Pending) {
    entry.phase = Phase::Running;
    return std::nullopt;
  }
  if (rollup != Rollup::Failure) {
    entry.phase = Phase::Idle;
    return std::nullopt;
  }
  if (mode == AutofixMode::Off) {
    entry.phase = Phase::Failing;
    return std::nullopt;
  }
  // A failure is fixed once per head commit.
  if (entry.fix_head && *entry.fix_head == status->head_sha) {
    // An "auto" fix is committed but not pushed, so the polled head stays the same until someone
    // pushes.
    entry.phase = mode == AutofixMode::Auto ? Phase::AwaitingPush : Phase::Running;
    return std::nullopt;
  }
  // Attempts 0 to 4 pass and become 1 to 5; the next new failing head stops here.
  if (mode == AutofixMode::Super && entry.attempts >= kMaxSuperAttempts) {
    entry.phase = Phase::Exhausted;
    return std::nullopt;
  }
  if (mode == AutofixMode::Auto && entry.unsent_head == status->head_sha) {
    entry.phase = Phase::Failing;
    // The caller clears the error before each decision, so it is put back here.
    entry.error = entry.unsent_error;
    return std::nullopt;
  }
  // `fix_head` stays unset for this head, so a later poll can still start the fix.
  if (entry.working) {
    entry.phase = Phase::Failing;
    return std::nullopt;
  }
  // Recorded before the send; `start_autofix` undoes it if the send fails, except the "super"
  // attempt count.
  entry.phase = Phase::Fixing;
  entry.fix_head = status->head_sha;
  const bool push = mode == AutofixMode::Super;
  if (push) ++entry.attempts;
  return autofix_prompt(*status, push);
}

std::string autofix_prompt(const git::PrStatus& status, bool push) {
  std::string prompt = fmt::format(
      "The CI pipeline for pull request #{} is failing ({}). Investigate and fix it.\n"
      "\n"
      "Steps:\n"
      "1. Inspect the failing checks. Run `gh pr checks` to list them, then read the failing "
      "logs \u2014 find the run with `gh run list --branch {} --limit 5` and view it with "
      "`gh run view <run-id> --log-failed`.\n"
      "2. Reproduce the failure locally if you can (run the same lint/test/build command the "
      "workflow runs).\n"
      "3. Fix the underlying cause in the code. Make the minimal change that makes the check "
      "pass.",
      status.number, failing_checks_text(status), status.head_branch);
  if (push) {
    prompt += fmt::format(
        "\n4. Stage the changes with `git add -A`, commit with a clear message describing the "
        "fix, and push to the existing branch \"{}\" on origin so the pipeline re-runs. Do NOT "
        "open a new pull request.",
        status.head_branch);
  } else {
    prompt +=
        "\n4. Stage the changes with `git add -A` and commit with a clear message describing the "
        "fix. Do NOT push \u2014 the user will review and push to re-run the pipeline.";
  }
  return prompt;
}

}  // namespace supervisor
