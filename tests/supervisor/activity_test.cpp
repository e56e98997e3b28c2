/*
 * Feeds turn events, workspace switches, mode changes and pokes to the tracker, and checks the
 * resulting entries and the session, pull-request and notice events that the fixture recorded.
 * turn() calls the tracker directly, so its events can be read as soon as it returns. Switches,
 * mode changes and pokes also start a pass in the background, and wait_idle lets it finish before
 * polls are counted or the fixture is torn down. Just the listener test spawns the supervisor and
 * sends turns through the chat's broadcast.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace supervisor::testing {
namespace {

using ActivityTest = SupervisorTest;

// Builds a whole expected payload, error key included, so that a comparison also fails on a
// missing or extra key.
Json session(const std::string& id, std::string activity, bool awaiting, bool attention,
             Json error = nullptr) {
  return Json{{"workspaceId", id},
              {"activity", std::move(activity)},
              {"awaitingInput", awaiting},
              {"needsAttention", attention},
              {"error", std::move(error)}};
}

struct TurnCase {
  std::string name;
  // Chooses whether "ws" or "other" is active, which decides whether attention is raised.
  bool on_screen;
  std::vector<TurnStatus> statuses;
  std::vector<std::string> notices;  // kinds of "workspace:notify", in order
  Json last_session;
  bool due_again;  // a turn end makes the workspace due at once
};

TEST_F(ActivityTest, TurnEventsDriveActivityAndNotices) {
  // A turn's end gives a "turn_done" notice if the turn was working before. A lone Failed event
  // therefore gives no notice and no attention, yet it still stores the error and makes the
  // workspace due. A repeated AwaitingPermission is the same wait, but one that follows Streaming
  // is a new wait and gives a second notice.
  const std::vector<TurnCase> cases = {
      {"a queued turn works",
       false,
       {TurnStatus::Queued, TurnStatus::Streaming},
       {},
       session("ws", "working", false, false),
       false},
      {"second permission request gives no second notice",
       false,
       {TurnStatus::Queued, TurnStatus::AwaitingPermission, TurnStatus::AwaitingPermission},
       {"awaiting_input"},
       session("ws", "working", true, true),
       false},
      {"streaming clears the wait, a new wait notifies again",
       false,
       {TurnStatus::Queued, TurnStatus::AwaitingPermission, TurnStatus::Streaming,
        TurnStatus::AwaitingPermission},
       {"awaiting_input", "awaiting_input"},
       session("ws", "working", true, true),
       false},
      {"turn ends off screen",
       false,
       {TurnStatus::Queued, TurnStatus::Completed},
       {"turn_done"},
       session("ws", "idle", false, true),
       true},
      {"turn ends on screen",
       true,
       {TurnStatus::Streaming, TurnStatus::Cancelled},
       {"turn_done"},
       session("ws", "idle", false, false),
       true},
      {"end without a working turn",
       false,
       {TurnStatus::Failed},
       {},
       session("ws", "idle", false, false, "the last turn failed"),
       true},
      {"failed turn",
       true,
       {TurnStatus::Queued, TurnStatus::AwaitingPermission, TurnStatus::Failed},
       {"awaiting_input", "turn_done"},
       session("ws", "idle", false, false, "the last turn failed"),
       true},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    start({worktree("ws"), worktree("other")});
    tracker().set_active(c.on_screen ? "ws" : "other");
    tracker().wait_idle();  // the pass polls both and sets their last poll
    // Drops the events of the switch and its pass, so that the checks see just those of the turn.
    emitter.clear();
    for (TurnStatus s : c.statuses) turn("ws", s);

    std::vector<std::string> notices;
    for (const Json& n : events_for("workspace:notify", "ws")) notices.push_back(n["kind"]);
    EXPECT_EQ(notices, c.notices);
    // back() on an empty vector is undefined, so the case stops here if there are no events.
    ASSERT_FALSE(session_events("ws").empty());
    EXPECT_EQ(session_events("ws").back(), c.last_session);
    EXPECT_EQ(!entry("ws").last_poll.has_value(), c.due_again);
    // start() replaces the registry before it rebuilds the supervisor, so the old supervisor is
    // stopped while the registry it was built on still exists.
    sup->stop();
  }
}

TEST_F(ActivityTest, IdenticalPayloadsAreSentOnceAndAnActiveSwitchResends) {
  start({worktree("ws")});
  turn("ws", TurnStatus::Queued);
  turn("ws", TurnStatus::Streaming);
  turn("ws", TurnStatus::Streaming);
  // Queued sets the working state and both Streaming events leave the payload as it was, so three
  // turn events give one session event.
  EXPECT_EQ(session_events("ws").size(), 1u);

  tracker().emit_pr("ws");
  tracker().emit_pr("ws");
  EXPECT_EQ(pr_events("ws").size(), 1u);

  emitter.clear();
  // Neither payload has changed since it was last sent, so without the resend on a switch both
  // lists would stay empty after the clear.
  tracker().set_active("ws");
  EXPECT_EQ(pr_events("ws").size(), 1u);
  EXPECT_EQ(session_events("ws"), std::vector<Json>{session("ws", "working", false, false)});
  tracker().wait_idle();
}

TEST_F(ActivityTest, OpeningTheWorkspaceClearsItsAttention) {
  start({worktree("ws")});
  turn("ws", TurnStatus::Queued);
  turn("ws", TurnStatus::Completed);
  // "ws" is not active yet, so the end of its turn raises attention.
  EXPECT_EQ(session_events("ws").back()["needsAttention"], true);
  tracker().set_active("ws");
  EXPECT_EQ(session_events("ws").back()["needsAttention"], false);
  tracker().wait_idle();
}

TEST_F(ActivityTest, AutofixTurnEndMovesThePhaseByMode) {
  struct Case {
    AutofixMode mode;
    TurnOrigin origin;
    TurnStatus end;
    Phase phase;
  };
  // The end of an autofix turn moves the phase on from Fixing by mode: Auto waits for a push,
  // Super goes to Running, even if the turn failed or was cancelled. The end of a user turn leaves
  // the phase at Fixing.
  const std::vector<Case> cases = {
      {AutofixMode::Auto, TurnOrigin::Autofix, TurnStatus::Completed, Phase::AwaitingPush},
      {AutofixMode::Super, TurnOrigin::Autofix, TurnStatus::Failed, Phase::Running},
      {AutofixMode::Super, TurnOrigin::Autofix, TurnStatus::Cancelled, Phase::Running},
      {AutofixMode::Auto, TurnOrigin::User, TurnStatus::Completed, Phase::Fixing},
  };
  for (const Case& c : cases) {
    start({worktree("ws", "feat", c.mode)});
    github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
    // The failed checks start a fix and put the entry in Fixing. The supervisor is not spawned, so
    // the turn events of that fix are fed by hand below.
    pass();
    ASSERT_EQ(entry("ws").phase, Phase::Fixing);
    emitter.clear();
    turn("ws", TurnStatus::Queued, c.origin);
    turn("ws", c.end, c.origin);
    EXPECT_EQ(entry("ws").phase, c.phase) << to_text(c.phase);
    // Fixing means that the phase did not move, so the payload is unchanged and nothing is sent.
    EXPECT_EQ(pr_events("ws").empty(), c.phase == Phase::Fixing);
    if (!pr_events("ws").empty()) EXPECT_EQ(pr_events("ws").back()["phase"], to_text(c.phase));
    sup->stop();
  }
}

TEST_F(ActivityTest, OneTurnEventEmitsSessionThenPrThenNotice) {
  start({worktree("ws", "feat", AutofixMode::Auto)});
  github.answer = [](const PrCall&) -> PrLookup { return pr("failure"); };
  pass();
  turn("ws", TurnStatus::Queued, TurnOrigin::Autofix);
  // The clear comes after Queued, so the list holds the events of the turn's end alone. Comparing
  // the whole list also rules out a fourth event.
  emitter.clear();
  turn("ws", TurnStatus::Completed, TurnOrigin::Autofix);
  std::vector<std::string> names;
  for (const auto& e : emitter.events()) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"workspace:session", "workspace:pr", "workspace:notify"}));
}

TEST_F(ActivityTest, FailedTurnShowsInBothPayloadsUntilASuccessfulPoll) {
  start({worktree("ws")});
  github.answer = [](const PrCall&) -> PrLookup { return pr("pending"); };
  turn("ws", TurnStatus::Queued);
  turn("ws", TurnStatus::Failed);
  // Sends the current payload unless the turn's end already did, so that there is one to check.
  tracker().emit_pr("ws");
  EXPECT_EQ(session_events("ws").back()["error"], "the last turn failed");
  EXPECT_EQ(pr_events("ws").back()["error"], "the last turn failed");
  pass();  // due at once after the turn's end
  EXPECT_EQ(pr_events("ws").back()["error"], nullptr);
}

TEST_F(ActivityTest, ModeChangeAndPokes) {
  start({worktree("ws")});
  tracker().note_autofix_mode("ws", AutofixMode::Super);
  tracker().wait_idle();
  ASSERT_FALSE(pr_events("ws").empty());
  EXPECT_EQ(pr_events("ws")[0]["mode"], "super");
  // The mode change made a pass that polled "ws" once. The test clock stands still, so "ws" does
  // not become due again by itself.
  const std::size_t polls = github.calls().size();
  EXPECT_EQ(polls, 1u);

  tracker().poke("unknown");  // only a pass: "ws" is not due
  tracker().wait_idle();
  EXPECT_EQ(github.calls().size(), polls);
  EXPECT_FALSE(tracker().entry("unknown").has_value());

  // poke_all makes "ws" due though no time has passed, so exactly one more lookup follows.
  tracker().poke_all();
  tracker().wait_idle();
  EXPECT_EQ(github.calls().size(), polls + 1);
}

TEST_F(ActivityTest, QuickChatTurnCreatesAnEntry) {
  start({});
  // The registry has no workspaces here, so the entry comes from the turn event itself.
  turn("quick-1", TurnStatus::Queued);
  EXPECT_EQ(session_events("quick-1"),
            std::vector<Json>{session("quick-1", "working", false, false)});
}

TEST_F(ActivityTest, SidebarShowsStoredStatusForUnseenWorkspaces) {
  project::Workspace stored = worktree("stored", "feat", AutofixMode::Auto);
  stored.pr = pr("failure");
  start({stored, worktree("seen")});
  turn("seen", TurnStatus::Queued);
  std::vector<WorkspaceStatus> rows = tracker().sidebar_snapshot();
  ASSERT_EQ(rows.size(), 2u);
  // "stored" has had no events or polls, so its row is built from the registry: the stored failure
  // gives Failing, and the attempts start at 0.
  EXPECT_EQ(rows[0].pr, (PrPayload{.workspace_id = "stored",
                                   .status = pr("failure"),
                                   .phase = Phase::Failing,
                                   .attempts = 0,
                                   .mode = AutofixMode::Auto}));
  EXPECT_EQ(rows[0].session, SessionPayload{.workspace_id = "stored"});
  EXPECT_TRUE(rows[1].session.working);
  // Reading the snapshot must not create an entry.
  EXPECT_FALSE(tracker().entry("stored").has_value());
}

// The listener keeps applying turn events after it fell behind the 256-entry broadcast, and ends
// only when the broadcast closes.
TEST_F(ActivityTest, ListenerSurvivesLagAndEndsWhenTheBroadcastCloses) {
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = false;
  bool blocked = false;
  // Holds the thread that emits the session of "first", which is the listener, until the gate
  // opens. Other events pass straight to the recorder.
  support::Emitter gated([&](std::string_view name, const Json& payload) {
    if (name == "workspace:session" && payload["workspaceId"] == "first") {
      std::unique_lock lock(gate_mutex);
      blocked = true;
      gate_cv.notify_all();
      gate_cv.wait(lock, [&] { return gate_open; });
    }
    emitter.emitter().emit(name, payload);
  });
  start({});
  // start() wired the supervisor to the plain emitter, so it is rebuilt on the gated one over the
  // same registry.
  sup.reset();
  sup.emplace(gated, runtime, *registry, peers());
  sup->spawn();

  chat.turns.send({"first", TurnOrigin::User, TurnStatus::Queued});
  {
    std::unique_lock lock(gate_mutex);
    // Waits until the listener is held, so that it can't read any of the flood.
    ASSERT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(5), [&] { return blocked; }));
  }
  // With 300 events in 256 slots, at least 44 are lost to the listener before it reads again.
  for (int i = 0; i < 300; ++i) chat.turns.send({"flood", TurnOrigin::User, TurnStatus::Streaming});
  {
    std::lock_guard lock(gate_mutex);
    // Set under the lock, or the listener could test the flag, miss the notify and then sleep for
    // good.
    gate_open = true;
  }
  gate_cv.notify_all();

  chat.turns.send({"after", TurnOrigin::User, TurnStatus::Queued});
  EXPECT_TRUE(eventually([&] { return !session_events("after").empty(); }));
  // The listener still holds its subscription after the lag; closing the broadcast below must
  // bring this count to 0.
  EXPECT_EQ(chat.turns.receiver_count(), 1u);

  chat.turns.close();
  EXPECT_TRUE(eventually([&] { return chat.turns.receiver_count() == 0; }));
}

// Emissions racing from several threads: each workspace's last event always shows its final
// state, and no two consecutive events of a workspace are equal.
TEST_F(ActivityTest, EventsOfOneWorkspaceLeaveInStateOrder) {
  // Yielding between the building of a payload and its recording gives another thread more chance
  // to overtake.
  support::Emitter slow([&](std::string_view name, const Json& payload) {
    std::this_thread::yield();
    emitter.emitter().emit(name, payload);
  });
  start({});
  sup.reset();
  sup.emplace(slow, runtime, *registry, peers());

  const std::vector<AutofixMode> modes = {AutofixMode::Off, AutofixMode::Auto, AutofixMode::Super};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        tracker().note_autofix_mode("ws", modes[(t + i) % 3]);
        // i ends at 199, which is odd, so each thread's last turn event is Queued and the final
        // state is working, whichever thread finishes last.
        turn("ws", i % 2 ? TurnStatus::Queued : TurnStatus::Completed);
      }
    });
  }
  for (auto& th : threads) th.join();
  tracker().wait_idle();

  // Read after the threads and passes have ended, so it is the state that the last events must
  // show.
  const WsRuntime final_state = entry("ws");
  const std::vector<Json> prs = pr_events("ws");
  const std::vector<Json> sessions = session_events("ws");
  ASSERT_FALSE(prs.empty());
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(prs.back(), Json(pr_payload("ws", final_state)));
  EXPECT_EQ(sessions.back(), Json(session_payload("ws", final_state)));
  for (std::size_t i = 1; i < sessions.size(); ++i) EXPECT_NE(sessions[i - 1], sessions[i]) << i;
}

}  // namespace
}  // namespace supervisor::testing
