/*
 * Runs the supervisor's passes over made-up workspaces with a scripted pull-request lookup, a
 * recording chat and a clock moved by hand. A test gives its workspaces to start(), sets
 * github.answer and lets a pass run. The pass polls the workspaces that are due, turns each answer
 * into a phase, an error and an event, and may send an auto-fix turn to the chat. Since due times
 * depend on the clock, tests reach a second poll through advance_ms(), poke() or the end of a
 * turn, and call wait_idle() where a pass was started in the background.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "supervisor/decide.h"

namespace supervisor::testing {
namespace {

using ReconcileTest = SupervisorTest;

// Of the five workspaces only "wt" meets all the conditions: it is a worktree, has a branch and
// belongs to a known project. The base has a branch but the wrong kind, and "nobranch" has the
// right kind but no branch. Both still get an entry carrying their mode, whereas the orphan gets
// none.
TEST_F(ReconcileTest, OnlyWorktreesWithABranchArePolled) {
  project::Workspace base{.id = "base",
                          .project_id = "p1",
                          .kind = WorkspaceKind::Base,
                          .path = root.string(),
                          .branch = "main",
                          .autofix_mode = AutofixMode::Auto};
  project::Workspace quick{.id = "quick",
                           .project_id = std::string(project::kQuickChatProjectId),
                           .kind = WorkspaceKind::QuickChat,
                           .path = (tmp / "q").string()};
  project::Workspace orphan = worktree("orphan");
  orphan.project_id = "gone";
  start({base, quick, worktree("nobranch", std::nullopt, AutofixMode::Super), orphan,
         worktree("wt")});
  pass();

  EXPECT_EQ(github.targets(), std::vector<std::string>{"branch=feat"});
  EXPECT_EQ(entry("base").mode, AutofixMode::Auto);
  EXPECT_EQ(entry("nobranch").mode, AutofixMode::Super);
  EXPECT_TRUE(tracker().entry("quick").has_value());
  EXPECT_FALSE(tracker().entry("orphan").has_value());  // its project is gone
  EXPECT_EQ(github.calls()[0].root, root.string());
}

// Shows the order of precedence. A pull request number wins over both the recorded branch and the
// one checked out in the folder. Without a number, the branch checked out now ("feat-live") wins
// over the recorded one. "plain" has neither a number nor a repository made for it here, so its
// recorded branch is used.
TEST_F(ReconcileTest, PollsByNumberOrByCurrentBranch) {
  project::Workspace by_number = worktree("num", "pr-7");
  by_number.pr_number = 7;
  make_repo(tmp / "live", "feat-live");
  project::Workspace by_branch = worktree("live", "feat-recorded");
  by_branch.path = (tmp / "live").string();
  make_repo(tmp / "num-folder", "elsewhere");
  by_number.path = (tmp / "num-folder").string();
  start({by_number, by_branch, worktree("plain", "feat-recorded")}, "github.com/octo");
  pass();

  EXPECT_EQ(github.targets(),
            (std::vector<std::string>{"#7", "branch=feat-live", "branch=feat-recorded"}));
  EXPECT_EQ(github.calls()[0].account_id, "github.com/octo");
}

// The folder's own state counts even when it has no branch name: the recorded branch "feat" is not
// used as a fallback once git reports a detached head.
TEST_F(ReconcileTest, DetachedHeadIsPolledAsHEAD) {
  make_repo(tmp / "detached", "feat");
  run_git(tmp / "detached", {"checkout", "-q", "--detach"});
  project::Workspace ws = worktree("d");
  ws.path = (tmp / "detached").string();
  start({ws});
  pass();
  EXPECT_EQ(github.targets(), std::vector<std::string>{"branch=HEAD"});
}

TEST_F(ReconcileTest, NoAccountDefersAndRetriesAtEveryPass) {
  start({worktree("wt")});
  github.answer = [](const PrCall&) -> PrLookup {
    return support::fail(support::Error::Kind::NoAccount,
                         "no GitHub account signed in for github.com");
  };
  // The clock does not move between the two passes. The second lookup happens because a deferred
  // poll leaves last_poll empty, which keeps the workspace due.
  pass();
  pass();
  EXPECT_EQ(github.calls().size(), 2u);
  WsRuntime e = entry("wt");
  EXPECT_FALSE(e.error.has_value());
  EXPECT_FALSE(e.last_poll.has_value());
  EXPECT_TRUE(pr_events("wt").empty());
}

TEST_F(ReconcileTest, ARepositoryNotOnGithubIsNoErrorOfTheWorkspace) {
  for (const char* error :
       {"repo has no git remote", "origin is not a GitHub remote: https://gitlab.com/a/b.git"}) {
    SCOPED_TRACE(error);
    // Each round starts a new supervisor on the same fixture, so the recorded calls and events are
    // cleared here and the supervisor is stopped at the end of the round. Otherwise the counts
    // below would include the round before.
    start({worktree("wt")});
    github.clear();
    emitter.clear();
    github.answer = [&](const PrCall&) -> PrLookup {
      return support::fail(support::Error::Kind::NotOnGithub, error);
    };
    pass();
    WsRuntime e = entry("wt");
    EXPECT_FALSE(e.error.has_value());
    EXPECT_TRUE(e.last_poll.has_value()) << "polled again only at the usual interval";
    EXPECT_TRUE(pr_events("wt").empty());
    // Unlike a missing account, this answer counts as a poll, so a second pass at the same time
    // makes no lookup.
    pass();
    EXPECT_EQ(github.calls().size(), 1u);
    sup->stop();
  }
}

// One way of choosing the poll interval. interval_ms is the time from the last poll at which the
// next one is due, that millisecond included.
struct IntervalCase {
  std::string name;
  AutofixMode mode;
  bool active;
  int64_t interval_ms;
};

// Checks both sides of each limit. For the background case the clock moves 179,999 ms and a pass
// makes no lookup; one more millisecond makes 180,000 and the second lookup follows. The first
// poll fails on purpose, to show that a failed poll also starts the interval and is not retried
// early.
TEST_F(ReconcileTest, PollIntervalsCountFromTheLastPollEvenAfterAnError) {
  const std::vector<IntervalCase> cases = {
      {"background, auto-fix off", AutofixMode::Off, false, 180'000},
      {"on screen", AutofixMode::Off, true, 15'000},
      {"auto-fix on", AutofixMode::Auto, false, 15'000},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    start({worktree("wt", "feat", c.mode)});
    github.clear();
    emitter.clear();
    github.answer = [](const PrCall&) -> PrLookup {
      return support::fail("GitHub request timed out");
    };
    if (c.active) {
      tracker().set_active("wt");  // starts the pass itself
      tracker().wait_idle();
    } else {
      pass();
    }
    ASSERT_EQ(github.calls().size(), 1u);
    ASSERT_EQ(pr_events("wt").size(), 1u);
    EXPECT_EQ(pr_events("wt")[0]["error"], "GitHub request timed out");

    // The second poll succeeds, so the checks after it also show that a good answer removes the
    // earlier error.
    github.answer = [](const PrCall&) -> PrLookup { return pr("success"); };
    advance_ms(c.interval_ms - 1);
    pass();
    EXPECT_EQ(github.calls().size(), 1u);
    advance_ms(1);
    pass();
    EXPECT_EQ(github.calls().size(), 2u);
    EXPECT_FALSE(entry("wt").error.has_value());
    EXPECT_EQ(entry("wt").phase, Phase::Passing);
    sup->stop();
  }
}

// A stored failure is announced as "failing" before anything is asked of GitHub. A stored pending
// status does not seed a phase in the same way: its first event already says "idle".
TEST_F(ReconcileTest, StoredStatusSeedsThePhaseBeforeTheFirstPoll) {
  project::Workspace failing = worktree("failing");
  failing.pr = pr("failure");
  project::Workspace pending = worktree("pending");
  pending.pr = pr("pending");
  start({failing, pending});
  github.answer = [&](const PrCall&) -> PrLookup {
    // The call is recorded before the answer is worked out, so a size of 1 means this is the first
    // lookup of the pass.
    if (github.calls().size() == 1) {
      EXPECT_EQ(pr_events("failing").size(), 1u);  // announced before its own request
    }
    return support::fail("GitHub request timed out");
  };
  pass();
  ASSERT_GE(pr_events("failing").size(), 1u);
  EXPECT_EQ(pr_events("failing")[0]["phase"], "failing");
  EXPECT_EQ(pr_events("failing")[0]["status"], Json(pr("failure")));
  EXPECT_EQ(pr_events("pending")[0]["phase"], "idle");
}

TEST_F(ReconcileTest, ResultIsStoredAndAMissingPullRequestClearsIt) {
  project::Workspace ws = worktree("wt");
  ws.pr = pr("success");
  start({ws});
  github.answer = [](const PrCall&) -> PrLookup { return pr("pending", "sha-2"); };
  pass();
  EXPECT_EQ(registry->all_workspaces()[0].pr, pr("pending", "sha-2"));
  EXPECT_EQ(entry("wt").phase, Phase::Running);

  // An empty optional is a successful lookup that found no pull request, not an error. That is why
  // it clears the stored status, where a failed lookup would report an error instead.
  github.answer = [](const PrCall&) -> PrLookup { return std::optional<git::PrStatus>(); };
  // The clock has not moved since the last poll, so the poke is what makes the workspace due
  // again.
  tracker().poke("wt");
  tracker().wait_idle();
  EXPECT_EQ(registry->all_workspaces()[0].pr, std::nullopt);
  EXPECT_EQ(entry("wt").phase, Phase::Idle);
  EXPECT_EQ(pr_events("wt").back()["status"], Json(nullptr));
}

// The failure is seen by two polls, the first pass and the poke, yet one turn is sent: after the
// first send the phase is Fixing, and that holds back another.
TEST_F(ReconcileTest, AFailureStartsOneAutofixTurnAcrossPasses) {
  start({worktree("wt", "feat", AutofixMode::Auto)});
  github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
  pass();
  tracker().poke("wt");
  tracker().wait_idle();
  pass();  // not due, and would meet "fixing" anyway

  ASSERT_EQ(github.calls().size(), 2u);
  ASSERT_EQ(chat.sent().size(), 1u);
  const SentTurn sent = chat.sent()[0];
  EXPECT_EQ(sent.workspace_id, "wt");
  EXPECT_EQ(sent.folder, worktree("wt").path);
  EXPECT_EQ(sent.display, "Fixing CI failures\xE2\x80\xA6");
  EXPECT_EQ(sent.text, autofix_prompt(pr("failure"), false));
  EXPECT_EQ(usage.events(),
            (std::vector<Json>{Json{
                {"name", "autofix_run"}, {"url", "/session"}, {"props", {{"mode", "autofix"}}}}}));
  EXPECT_EQ(entry("wt").phase, Phase::Fixing);
  EXPECT_EQ(pr_events("wt").back()["phase"], "fixing");
}

// The fork flag outweighs even "super" mode. The workspace still shows as failing and its events
// keep reporting the chosen mode; just the turn is withheld.
TEST_F(ReconcileTest, ForkNeverAutofixes) {
  project::Workspace ws = worktree("fork", "pr-3", AutofixMode::Super);
  ws.pr_number = 3;
  ws.pr_is_fork = true;
  start({ws});
  github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
  pass();
  EXPECT_TRUE(chat.sent().empty());
  EXPECT_EQ(entry("fork").phase, Phase::Failing);
  EXPECT_EQ(pr_events("fork").back()["mode"], "super");
}

// Each round polls a failure on a new head, sends a turn and ends it. Rounds 1 to 5 raise attempts
// from 1 to 5 and end in Running. In round 6 the attempts are spent, so nothing is sent and the
// phase becomes Exhausted.
TEST_F(ReconcileTest, SuperModeIsExhaustedAfterFiveTurns) {
  start({worktree("wt", "feat", AutofixMode::Super)});
  int head = 0;
  github.answer = [&](const PrCall&) -> PrLookup {
    // head is captured by reference, so the loop below changes the answer: sha-1 in the first
    // round, sha-6 in the last.
    return pr("failure", fmt::format("sha-{}", head));
  };
  for (head = 1; head <= 6; ++head) {
    pass();
    // The agent's fix turn ends: the workspace is due again at once.
    turn("wt", TurnStatus::Completed, TurnOrigin::Autofix);
    EXPECT_EQ(entry("wt").phase, head <= 5 ? Phase::Running : Phase::Exhausted) << head;
  }
  EXPECT_EQ(chat.sent().size(), 5u);
  EXPECT_EQ(entry("wt").attempts, 5u);
  EXPECT_EQ(pr_events("wt").back()["phase"], "exhausted");
  EXPECT_EQ(usage.events().back()["props"]["mode"], "superfix");
  EXPECT_NE(chat.sent().back().text.find("push to the existing branch \"feat\""),
            std::string::npos);
}

TEST_F(ReconcileTest, FailedSendLeavesTheWorkspaceFailingAndRetriesLater) {
  start({worktree("wt", "feat", AutofixMode::Super)});
  github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
  chat.fail_with("a turn is already in progress");
  pass();

  // The chat records a send even when it refuses it, so a size of 1 means one attempt, not one
  // accepted turn.
  ASSERT_EQ(chat.sent().size(), 1u);
  WsRuntime e = entry("wt");
  EXPECT_EQ(e.phase, Phase::Failing);
  // The send that did not go through still counts, so failing sends cannot go on for ever.
  EXPECT_EQ(e.attempts, 1u);
  // No head is noted as being fixed, since no turn is running for it.
  EXPECT_FALSE(e.fix_head.has_value());
  EXPECT_EQ(e.error, "a turn is already in progress");
  Json last = pr_events("wt").back();
  EXPECT_EQ(last["phase"], "failing");
  EXPECT_EQ(last["error"], "a turn is already in progress");
  EXPECT_EQ(last["attempts"], 1);

  chat.fail_with(std::nullopt);
  // The retry has to wait for the next poll, which falls due after the fast interval because
  // auto-fix is on.
  advance_ms(kFastPollMs);
  pass();
  EXPECT_EQ(chat.sent().size(), 2u);
  EXPECT_EQ(entry("wt").phase, Phase::Fixing);
  EXPECT_EQ(entry("wt").attempts, 2u);
}

// An agent that cannot start fails every send. "super" mode spends its attempts and stops;
// "auto" mode sends a head once and again only after the head, the mode or the agent's activity
// changed.
TEST_F(ReconcileTest, ASendThatKeepsFailingIsNotRetriedForEver) {
  const std::string cannot_start = "failed to start opencode: No such file or directory";
  start(
      {worktree("super", "feat", AutofixMode::Super), worktree("auto", "fix", AutofixMode::Auto)});
  std::string head = "sha-1";
  github.answer = [&](const PrCall&) -> PrLookup { return pr("failure", head); };
  chat.fail_with(cannot_start);
  // Counts attempted sends for one workspace, refused ones included.
  auto sends_to = [&](const std::string& id) {
    size_t n = 0;
    for (const SentTurn& t : chat.sent()) n += t.workspace_id == id;
    return n;
  };
  // Moves the clock by exactly one fast interval first, so that both workspaces are due in the
  // pass that follows.
  auto poll = [&] {
    advance_ms(kFastPollMs);
    pass();
  };

  // Eight polls are more than the attempts "super" mode has, so the count stops at the limit and
  // not because the polls ran out. "auto" mode stays at one send, as the head does not change.
  for (int i = 0; i < 8; ++i) poll();
  EXPECT_EQ(sends_to("super"), kMaxSuperAttempts);
  EXPECT_EQ(entry("super").phase, Phase::Exhausted);
  EXPECT_EQ(pr_events("super").back()["phase"], "exhausted");
  EXPECT_EQ(sends_to("auto"), 1u);
  EXPECT_EQ(entry("auto").phase, Phase::Failing);
  EXPECT_EQ(pr_events("auto").back()["error"], cannot_start);

  // One change and the total expected after it. auto_sends_after is a running total over the whole
  // test, so the steps depend on their order: 1, 2, 2, 3, 4.
  struct Step {
    const char* what;
    std::function<void()> change;
    size_t auto_sends_after;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, 1},
      {"a new head", [&] { head = "sha-2"; }, 2},
      {"the same head again", [] {}, 2},
      {"the mode switched off and on",
       [&] {
         tracker().note_autofix_mode("auto", AutofixMode::Off);
         tracker().note_autofix_mode("auto", AutofixMode::Auto);
         tracker().wait_idle();
       },
       3},
      {"a turn of the user's ended", [&] { turn("auto", TurnStatus::Completed); }, 4},
  };
  for (const Step& step : steps) {
    step.change();
    // The first poll may send; the second shows that the same change does not bring about another
    // send.
    poll();
    poll();
    EXPECT_EQ(sends_to("auto"), step.auto_sends_after) << step.what;
    EXPECT_EQ(entry("auto").phase, Phase::Failing) << step.what;
    EXPECT_EQ(entry("auto").error, cannot_start) << step.what;
  }
  // The new head sha-2 did not give "super" mode fresh attempts.
  EXPECT_EQ(sends_to("super"), kMaxSuperAttempts);

  // Once the agent starts, the next new head is fixed as usual.
  chat.fail_with(std::nullopt);
  // Four sends were made up to here, so the one for sha-3 is the fifth, and the first to be
  // accepted.
  head = "sha-3";
  poll();
  EXPECT_EQ(sends_to("auto"), 5u);
  EXPECT_EQ(entry("auto").phase, Phase::Fixing);
}

TEST_F(ReconcileTest, PassesNeverOverlapAndAskedPassesCoalesce) {
  start({worktree("wt")});
  // A deferred poll is retried at every pass, so every pass makes exactly one lookup.
  github.answer = [](const PrCall&) -> PrLookup {
    return support::fail(support::Error::Kind::NoAccount, "no GitHub account signed in");
  };
  // The closed gate holds the first lookup in flight, which keeps its pass running while more are
  // asked for.
  github.close_gate();
  sup->reconcile_now();
  // Waits until the first pass is really inside its lookup. Requests made earlier could merge with
  // that pass, and the total would no longer be certain.
  ASSERT_TRUE(eventually([&] { return github.calls().size() == 1; }));
  sup->reconcile_now();
  sup->poke_all();
  sup->reconcile_now();
  // Gives an overlapping pass time to show itself before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(github.calls().size(), 1u);
  github.open_gate();
  tracker().wait_idle();
  // One lookup from the held pass and one from the single pass that the three later requests were
  // merged into.
  EXPECT_EQ(github.calls().size(), 2u);
  EXPECT_EQ(github.max_in_flight(), 1);
}

TEST_F(ReconcileTest, SpawnRunsAPassAtOnce) {
  start({worktree("wt")});
  sup->spawn();
  // The pass runs in the background, so the test waits for its lookup instead of checking at once.
  EXPECT_TRUE(eventually([&] { return github.calls().size() == 1; }));
}

TEST_F(ReconcileTest, SpawnedSupervisorFollowsAnAutofixTurnThroughTheBroadcast) {
  start({worktree("wt", "feat", AutofixMode::Auto)});
  github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
  sup->spawn();
  auto seen = [&](auto pred) {
    // Runs on the test's thread while the supervisor works, so the entry may not exist yet; it is
    // checked before the predicate reads it.
    return eventually([&] {
      auto e = tracker().entry("wt");
      return e && pred(*e);
    });
  };
  // The chat publishes "queued" for the auto-fix turn it accepted.
  ASSERT_TRUE(seen([](const WsRuntime& e) { return e.working && e.phase == Phase::Fixing; }));
  // Sent only after the entry was seen working, so the completion is matched to a turn the
  // supervisor already follows. It travels over the chat's broadcast, with no direct call to the
  // tracker.
  chat.turns.send({"wt", TurnOrigin::Autofix, TurnStatus::Completed});
  ASSERT_TRUE(seen([](const WsRuntime& e) { return e.phase == Phase::AwaitingPush; }));
  const std::vector<Json> done = {Json{{"workspaceId", "wt"}, {"kind", "turn_done"}}};
  // The phase changes just before the notice is emitted.
  EXPECT_TRUE(eventually([&] { return events_for("workspace:notify", "wt") == done; }))
      << support::to_compact(Json(events_for("workspace:notify", "wt")));
  EXPECT_EQ(chat.sent().size(), 1u);
}

}  // namespace
}  // namespace supervisor::testing
