// The chat manager with the scripted ACP agent as a real child process: turns that complete, fail,
// wait on permissions or are aborted; session options; titles; restarts and closes that leave no
// agent process behind.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "engine/acp_engine.h"
#include "manager_fixture.h"
#include "testkit/processes.h"

namespace chat::manager::testing {
namespace {

namespace acp = engine::acp;
using model::TurnStatus;

// Runs the manager against a scripted agent started as a child process. The text of a message
// picks what the agent does in that turn, while the mode given at launch sets how it starts and
// what it offers. Outcomes are read from three places: the events in the recorder, the stored
// history and sessions, and the log the agent writes.
class ScriptedChat : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    m_log = m_dir / "agent.log";
    // Set before the chat opens, so that an agent process started from then on inherits the log
    // path.
    setenv("SCRIPTED_AGENT_LOG", m_log.c_str(), 1);
    open_scripted();
  }
  void TearDown() override {
    // The fixture goes down first, so the variable stays in place for as long as the chat may
    // still start an agent.
    ManagerFixture::TearDown();
    unsetenv("SCRIPTED_AGENT_LOG");
  }
  // Opens (or reopens) the chat on the scripted agent in `mode`.
  void open_scripted(const std::string& mode = "normal", ChatOptions options = {}) {
    // The old chat is let go before the launch settings change and before another opens on the
    // same database. Reopening therefore plays a restart of the app: the new chat begins from what
    // was stored.
    m_turns.reset();
    m_chat.reset();
    // The mode goes whole into one argument, so it may carry a value of its own: "version=2"
    // becomes `--mode=version=2`.
    m_agent.launch = acp::AgentLaunch{.program = SCRIPTED_AGENT,
                                      .args_before_folder = {"--mode=" + mode, "--cwd"}};
    open(std::move(options));
  }
  // The text blocks of the newest assistant entry, joined.
  std::string said() {
    // Needs a history that ends in an assistant entry: std::get throws when a notice came last,
    // and an empty history has no last element.
    std::string text;
    // Held in a local because the loop below runs over a reference into it.
    auto entries = history();
    for (const auto& b : std::get<model::AssistantEntry>(entries.back()).blocks) {
      if (const auto* t = std::get_if<model::TextBlock>(&b)) text += t->text;
    }
    return text;
  }
  std::vector<model::SystemEntry> notices() {
    std::vector<model::SystemEntry> out;
    for (const auto& e : history()) {
      if (const auto* n = std::get_if<model::SystemEntry>(&e)) out.push_back(*n);
    }
    return out;
  }
  // The notices once `count` of them have been stored: a turn's failure and an agent's restart
  // are told after the turn's end is announced.
  std::vector<model::SystemEntry> notices_once(size_t count) {
    wait_notices(count);
    return notices();
  }
  // Reads the engine sessions through a separate database connection, without asking the manager.
  // No conversation yet, or a failed query, gives an empty list.
  std::vector<model::EngineSession> sessions() {
    auto db = store::ChatDb::open(m_db_path);
    EXPECT_TRUE(db.has_value());
    auto conversation = (*db)->get_conversation("ws1");
    if (!conversation || !*conversation) return {};
    return (*db)->list_sessions((**conversation).id).value_or(std::vector<model::EngineSession>{});
  }
  // A log that does not exist yet reads as empty text, so a test may poll it before the agent has
  // started.
  std::string agent_log() {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The newest options sent to the page, or a null JSON value while there have been none.
  Json last_config() {
    auto configs = m_recorder.payloads("chat:config");
    return configs.empty() ? Json() : configs.back()["options"];
  }

  std::filesystem::path m_log;
};

// One unreadable line costs only itself: the connection stays up, the text sent after it arrives,
// and the turn ends as completed.
TEST_F(ScriptedChat, AToolCallNestedTooDeepIsSkippedAndTheTurnGoesOn) {
  ASSERT_TRUE(send("deep"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  const auto& answer = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(answer.status, TurnStatus::Completed);
  ASSERT_EQ(answer.blocks.size(), 1u) << "the tool call line is not read";
  EXPECT_EQ(std::get<model::TextBlock>(answer.blocks[0]).text, "still here");
}

TEST_F(ScriptedChat, AMessageBecomesAStoredCompletedTurn) {
  ASSERT_TRUE(send("hi there"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                      TurnStatus::Completed}));
  // Two entry events cover the whole turn: the person's message and the answer, announced while
  // still queued. The answer's later progress is not told through further entry events.
  auto entries = m_recorder.payloads("chat:entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["entry"]["type"], "user");
  EXPECT_EQ(entries[1]["entry"]["status"], "queued");

  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  const auto& answer = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(answer.status, TurnStatus::Completed);
  ASSERT_EQ(answer.blocks.size(), 1u);
  EXPECT_EQ(std::get<model::TextBlock>(answer.blocks[0]).text, "echo:hi there");
  // The headline for a turn that gave text and took no tool steps.
  EXPECT_EQ(answer.summary.headline, "Responded");
  EXPECT_TRUE(answer.ended_at.has_value());

  auto s = sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].reason, model::SessionReason::Started);
  EXPECT_EQ(s[0].acp_session_id, "main-session");
  // The agent's commands reach the page, by event and in an opened page.
  wait_for("chat:commands", [](const auto& p) { return !p.empty(); });
  Json commands = open_page()["commands"];
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["name"], "init");
}

TEST_F(ScriptedChat, RefusalsAndCrashesFailTheTurnWithANotice) {
  ASSERT_TRUE(send("refuse"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  // The notice is told after the end of the turn, so it has to be waited for separately.
  Json notice =
      wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  EXPECT_EQ(notice["entry"]["text"], "Turn failed: The agent declined to continue.");
  EXPECT_EQ(notice["entry"]["kind"], "error");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Failed);

  // Cleared so that the waits below match this turn's events and not those the refused turn left
  // behind.
  m_recorder.clear();
  ASSERT_TRUE(send("crash"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  notice = wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  // Only the start of the text is compared, which leaves the wording of the crash itself open.
  EXPECT_TRUE(notice["entry"]["text"].get<std::string>().starts_with("Turn failed: ")) << notice;
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Failed);

  // The next message starts a new agent; its session is recorded with the same reason.
  m_recorder.clear();
  ASSERT_TRUE(send("after"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  // Two sessions for three messages: a refusal does not end the agent, so "refuse" and "crash"
  // shared the first session, and only the crash made a second one necessary.
  auto s = sessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].reason, model::SessionReason::Started);
  EXPECT_FALSE(s[0].active);
  EXPECT_TRUE(s[1].active);
}

TEST_F(ScriptedChat, PermissionIsAnsweredOrAbortedThroughTheChat) {
  ASSERT_TRUE(send("permission"));
  Json asked = wait_event("chat:permission", [](const Json&) { return true; });
  ASSERT_FALSE(asked["options"].empty());
  // Taken from the event and not written out here, so that the same id can be looked for in the
  // agent's reply below.
  std::string option = asked["options"][0]["optionId"];
  m_chat->answer_permission("ws1", asked["requestId"], option);
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  // Answered, the turn streams again: the workspace no longer waits on the person.
  EXPECT_EQ(turn_statuses(),
            (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                     TurnStatus::AwaitingPermission, TurnStatus::Streaming,
                                     TurnStatus::Completed}));
  // The agent reports the outcome it received as text after the tool call.
  EXPECT_NE(said().find(option), std::string::npos) << said();

  m_recorder.clear();
  ASSERT_TRUE(send("permission"));
  wait_event("chat:permission", [](const Json&) { return true; });
  // Stopping with a request open answers that request as cancelled. This agent then reports the
  // outcome and finishes normally, so the turn counts as completed even though it was stopped.
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_NE(said().find("cancelled"), std::string::npos) << said();
}

TEST_F(ScriptedChat, AbortEndsASlowTurnCancelled) {
  ASSERT_TRUE(send("slow"));
  // Waits for a first block, so that the Stop meets a turn that is already producing output.
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Cancelled);
  EXPECT_TRUE(notices().empty()) << "an agent that stopped was not restarted";
}

// An agent that ends the turn at the Stop with its tool's request still open has the request
// answered before the next message reaches it, not inside the next turn.
TEST_F(ScriptedChat, AStoppedTurnsOpenRequestIsAnsweredBeforeTheNextMessage) {
  ASSERT_TRUE(send("permission-then-stop"));
  wait_event("chat:permission", [](const Json&) { return true; });
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  m_recorder.clear();
  ASSERT_TRUE(send("hello"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_EQ(said(), "echo:hello");
  // Positions in the log stand for the order in which the messages reached the agent, so the
  // cancelled answer must be found at a smaller offset than the next prompt's text.
  const std::string log = agent_log();
  const size_t answer = log.find(R"("result":{"outcome":{"outcome":"cancelled"}})");
  const size_t next = log.find(R"("text":"hello")");
  ASSERT_NE(answer, std::string::npos) << log;
  ASSERT_NE(next, std::string::npos) << log;
  EXPECT_LT(answer, next) << log;
}

TEST_F(ScriptedChat, AnAgentThatNeverAnswersTheCancelIsRestartedAndTheChatSaysSo) {
  m_chat.reset();
  // The grace period is fixed here so that the lower bound checked below is a known number.
  open_scripted("normal", {.cancel_grace = 1500ms});
  ASSERT_TRUE(send("stubborn"));
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  // Taken before the first Stop, so the measured time can't come out shorter than the grace period
  // the manager waited.
  auto stopped = std::chrono::steady_clock::now();
  m_chat->abort("ws1");
  m_chat->abort("ws1");  // a second Stop does not move the limit
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 1500ms) << "ended before the limit";
  auto told = notices_once(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "The agent did not stop and was restarted. It does not remember the earlier messages "
            "of this chat.");
  // The next message goes to a fresh agent with a session of its own.
  ASSERT_TRUE(send("hello"));
  // The recorder still holds the end of the stopped turn, so the second "chat:turn" event is the
  // one that belongs to "hello".
  wait_for("chat:turn", [](const auto& p) { return p.size() >= 2; });
  EXPECT_EQ(said(), "echo:hello");
  EXPECT_EQ(sessions().size(), 2u);
}

// What the agent sends that the client does not fully know is shown as far as it can be read.
TEST_F(ScriptedChat, AToolOfAnUnknownKindIsShownAndItsPermissionAsked) {
  ASSERT_TRUE(send("odd-tool"));
  Json asked = wait_event("chat:permission", [](const Json&) { return true; });
  EXPECT_EQ(asked["title"], "open the docs");
  EXPECT_EQ(asked["toolCallId"], "odd-1");
  // The request must also be in a page opened while it is pending, for a reader who missed the
  // event.
  EXPECT_EQ(open_page()["pendingPermissions"].size(), 1u);
  m_chat->answer_permission("ws1", asked["requestId"], std::string("once"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto entries = history();
  const auto& answer = std::get<model::AssistantEntry>(entries.back());
  // Points into `entries`, which therefore has to stay alive until the checks below are done.
  const model::ToolBlock* tool = nullptr;
  for (const auto& b : answer.blocks) {
    if (const auto* t = std::get_if<model::ToolBlock>(&b)) tool = t;
  }
  ASSERT_NE(tool, nullptr) << "the step is shown";
  EXPECT_EQ(tool->call_id, "odd-1");
  EXPECT_EQ(tool->status, model::ToolStatus::Completed);
  EXPECT_NE(said().find(R"("optionId":"once")"), std::string::npos) << said();
}

TEST_F(ScriptedChat, OneUnreadableOptionPlanEntryOrCostKeepsTheRest) {
  m_chat.reset();
  open_scripted("odd-options");
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  wait_for("chat:config", [](const auto& p) { return !p.empty(); });
  // The ids in the order sent. They are checked twice, for the list first announced and for the
  // list after the model is changed, because either could lose its readable options along with the
  // odd one.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& o : last_config()) out.push_back(o["id"]);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"model", "mode"}));
  m_chat->set_config("ws1", "model", "p/b");
  wait_for("chat:config", [](const auto& p) { return p.size() >= 2; });
  EXPECT_EQ(ids(), (std::vector<std::string>{"model", "mode"}));
  EXPECT_EQ(last_config()[0]["currentValue"], "p/b");

  ASSERT_TRUE(send("odd-plan"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  // The plan keeps its readable entries in their order, so "first" is followed directly by "last".
  Json todos = m_recorder.payloads("workspace:todos").at(0)["todos"];
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0]["content"], "first");
  EXPECT_EQ(todos[1]["content"], "last");
  auto context = m_recorder.payloads("chat:context");
  // The used amount still gets through, and is announced once, although the cost sent with it
  // cannot be read.
  ASSERT_EQ(context.size(), 1u);
  EXPECT_EQ(context[0]["used"], 1200);
}

TEST_F(ScriptedChat, ARequestTheAgentWithdrawsLeavesThePageAndTheOpenChat) {
  ASSERT_TRUE(send("withdraw"));
  // The request and its withdrawal share one event name. Only the "withdrawn" key tells them
  // apart, so both waits filter on it.
  Json asked =
      wait_event("chat:permission", [](const Json& p) { return !p.contains("withdrawn"); });
  Json gone = wait_event("chat:permission", [](const Json& p) { return p.contains("withdrawn"); });
  EXPECT_EQ(gone["requestId"], asked["requestId"]);
  EXPECT_EQ(gone["withdrawn"], true);
  EXPECT_TRUE(open_page()["pendingPermissions"].empty());
  // The agent got the protocol's answer for a cancelled request and finished its turn.
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_NE(said().find("withdrawn:-32800 Request cancelled"), std::string::npos) << said();
  auto statuses = turn_statuses();
  // Here AwaitingPermission follows Queued directly, with no Streaming between them as in the
  // answered case above. Streaming begins only once the request has been withdrawn.
  EXPECT_EQ(statuses, (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::AwaitingPermission,
                                               TurnStatus::Streaming, TurnStatus::Completed}));
  // A late answer to it changes nothing.
  m_chat->answer_permission("ws1", asked["requestId"], std::string("once"));
}

TEST_F(ScriptedChat, AnAgentOfAnotherProtocolVersionFailsTheTurnWithBothVersions) {
  m_chat.reset();
  open_scripted("version=2");
  ASSERT_TRUE(send("hello"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  auto told = notices_once(1);
  ASSERT_EQ(told.size(), 1u);
  // The command in the message ends at the mode: `--cwd` and the folder are left out of what the
  // person reads.
  EXPECT_EQ(told[0].text,
            std::string("Turn failed: scripted_agent at ") + SCRIPTED_AGENT +
                " could not start its agent mode (`scripted_agent --mode=version=2`): "
                "The agent speaks version 2 of the Agent Client Protocol and this "
                "app speaks version 1.");
}

// Agents started together on a fresh machine race on the agent's first set-up: the loser exits,
// or stays and answers session/new with an error.
TEST_F(ScriptedChat, AnAgentThatFailsAtStartIsStartedOnceMoreAndTheFirstTurnCompletes) {
  for (const std::string mode : {"exit-once-on-init=", "fail-session-once="}) {
    SCOPED_TRACE(mode);
    m_chat.reset();
    // Removed once the old chat is gone, so that the count of initialize requests below covers
    // this round alone.
    std::filesystem::remove(m_log);
    m_db_path = m_dir / (mode + "chat.db");  // a chat of its own
    // Both modes end in "=" and take a path after it. Building the path from the mode's own name
    // gives each round one that the other round has not used.
    open_scripted(mode + (m_dir / mode).string());
    ASSERT_TRUE(send("hello"));
    EXPECT_EQ(wait_turn_end()["status"], "completed");
    EXPECT_EQ(said(), "echo:hello");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                        TurnStatus::Completed}));
    // The failed start leaves no session behind; only the one that came up is recorded.
    EXPECT_EQ(sessions().size(), 1u);
    std::string log = agent_log();
    // Counts the initialize requests in the log. Two are expected in both modes: even when only
    // session/new failed, the second try begins again from initialize and does not just repeat the
    // failed request.
    size_t inits = 0;
    for (size_t at = log.find(R"("method":"initialize")"); at != std::string::npos;
         at = log.find(R"("method":"initialize")", at + 1))
      ++inits;
    EXPECT_EQ(inits, 2u);
  }
}

TEST_F(ScriptedChat, AnAgentThatFailsAtEveryStartFailsTheTurnWithItsErrorAsText) {
  struct Case {
    std::string mode;
    std::string error;
  };
  // The first error spans several lines, and its blank line and line break must reach the notice
  // unchanged.
  const std::vector<Case> cases = {
      {"exit-on-init",
       "Internal error: Process exited with exit status: 1: Error: Unexpected error\n\nFailed "
       "query: CREATE TABLE `workspace` (`id` text PRIMARY KEY)\ndatabase is locked"},
      {"fail-session", "Internal error: OpenCode service failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    m_chat.reset();
    m_db_path = m_dir / (c.mode + "-chat.db");  // a chat of its own
    open_scripted(c.mode);
    ASSERT_TRUE(send("hello"));
    EXPECT_EQ(wait_turn_end()["status"], "failed");
    // However many starts failed, the person gets a single notice about it.
    auto told = notices_once(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, model::SystemKind::Error);
    EXPECT_EQ(told[0].text, std::string("Turn failed: scripted_agent at ") + SCRIPTED_AGENT +
                                " could not start its agent mode (`scripted_agent --mode=" +
                                c.mode + "`): " + c.error);
  }
}

TEST_F(ScriptedChat, ImagesToAnAgentWithoutImageSupportAreRefusedAndNothingIsStored) {
  const std::vector<model::Attachment> image = {
      {.mime = "image/png", .url = "data:image/png;base64,AAA", .filename = "a.png"}};
  for (const std::string mode : {"no-images", "normal"}) {
    SCOPED_TRACE(mode);
    m_chat.reset();
    open_scripted(mode);
    // Starts the agent without a message. Once the config event has arrived, the agent has
    // answered initialize, which is where it declares image support, so the send below can be
    // judged at once.
    ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
    wait_for("chat:config", [](const auto& p) { return !p.empty(); });
    auto sent = send("images", image);
    if (mode == "no-images") {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().text,
                "This agent does not accept images (it did not declare image support): remove the "
                "images to send the message.");
      // The refusal comes before anything is written: neither the message nor a failed turn is
      // left in the history.
      EXPECT_TRUE(history().empty());
      // Text alone still goes.
      ASSERT_TRUE(send("hello"));
      EXPECT_EQ(wait_turn_end()["status"], "completed");
    } else {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(wait_turn_end()["status"], "completed");
      EXPECT_EQ(said(), "images:1");
    }
  }
}

TEST_F(ScriptedChat, ModelIsReappliedAtEverySessionStart) {
  m_chat.reset();
  // The configured default, set before the chat opens so that the first session already starts
  // with it.
  m_agent.model = "p/c";
  open_scripted();
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  // Makes a check on the newest config event, whose first option is the model. The value is
  // captured by copy because the check is used after this call has returned.
  auto model_is = [](const std::string& value) {
    return [value](const std::vector<Json>& configs) {
      return !configs.empty() && configs.back()["options"][0]["currentValue"] == value;
    };
  };
  wait_for("chat:config", model_is("p/c"));
  // Ignores the events and looks at the agent's log: the page showing p/c does not prove that the
  // agent was told of it.
  wait_for("chat:config", [&](const std::vector<Json>&) {
    return agent_log().find(R"("value":"p/c")") != std::string::npos;
  });

  m_chat->set_config("ws1", "model", "p/b");
  Json notice =
      wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  EXPECT_EQ(notice["entry"]["text"], "Model → B");
  // Our own report and then the agent's confirmation (the agent's report of p/c may come between).
  auto confirmed = [](const std::vector<Json>& configs) {
    // Adds one for each report of p/b. The reports p/b, p/c, p/b give 2 and end in p/b, so they
    // pass; p/b, p/c gives 1 and keeps waiting.
    size_t b = 0;
    for (const auto& c : configs) b += c["options"][0]["currentValue"] == "p/b";
    return b >= 2 && configs.back()["options"][0]["currentValue"] == "p/b";
  };
  wait_for("chat:config", confirmed);
  m_chat->set_config("ws1", "model", "p/b");  // unchanged: no second notice
  // No message is sent in this test, so the one entry is the notice "Model → B" from the first
  // change.
  EXPECT_EQ(m_recorder.payloads("chat:entry").size(), 1u);

  // A new session re-applies the model the old one had, over the configured default.
  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Compacted));
  // Counts the places where the text occurs in the log, moving on one character after each hit.
  auto count = [&](const std::string& needle) {
    std::string log = agent_log();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  // The second agent process was told the model after its own initialize.
  wait_for("chat:config", [&](const std::vector<Json>&) {
    std::string log = agent_log();
    // Finds the last initialize, and the search for p/b starts from there. Without that offset,
    // the change made in the first process would already satisfy the check.
    size_t init = log.rfind(R"("method":"initialize")");
    return count(R"("method":"initialize")") == 2 &&
           log.find(R"("value":"p/b")", init) != std::string::npos;
  });
  EXPECT_EQ(last_config()[0]["currentValue"], "p/b");
  auto entries = m_recorder.payloads("chat:entry");
  // The model change and the compaction make two; applying the model again in the new session adds
  // no notice of its own.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["entry"]["text"], "Context compacted — new engine session (history kept).");
  auto s = sessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].reason, model::SessionReason::Started);
  EXPECT_EQ(s[1].reason, model::SessionReason::Compacted);
}

TEST_F(ScriptedChat, TitleComesFromTheAgent) {
  // Needs no earlier message or session in this chat: the folder and the prompt are enough, and
  // the result comes back to the caller instead of as an event.
  auto title = m_chat->generate_title("ws1", m_folder, "Fix the login redirect");
  EXPECT_EQ(title, (engine::GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));
}

TEST_F(ScriptedChat, ARestartFailsTheInterruptedTurnAndKeepsTheHistory) {
  // A finished turn comes first, to show that the restart changes only the turn it interrupted.
  ASSERT_TRUE(send("hello"));
  wait_turn_end();
  m_recorder.clear();
  ASSERT_TRUE(send("slow"));
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  open_scripted();  // the process ends with the turn still streaming

  auto entries = history();
  // Two turns of two entries each: messages at 0 and 2, answers at 1 and 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(std::get<model::AssistantEntry>(entries[1]).status, TurnStatus::Completed);
  const auto& cut = std::get<model::AssistantEntry>(entries[3]);
  // Failed and not Cancelled, since nobody stopped the turn. The text that had arrived before the
  // cut is kept.
  EXPECT_EQ(cut.status, TurnStatus::Failed);
  EXPECT_EQ(std::get<model::TextBlock>(cut.blocks.at(0)).text, "working slowly");
  EXPECT_TRUE(cut.summary.collapsed);

  ASSERT_TRUE(send("again"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto s = sessions();
  ASSERT_EQ(s.size(), 2u);
  // Reloaded marks a session begun because the chat was reopened, whereas the replacement for a
  // crashed agent is recorded as Started.
  EXPECT_EQ(s[1].reason, model::SessionReason::Reloaded);
}

using testkit::process_gone;

// Looks up to 250 times with 20 ms between, about 5 seconds in all, because a process that was
// told to end may take a moment to disappear. Returns false if it is still there after that.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(ScriptedChat, CloseDuringATurnEndsItCancelledAndLeavesNoAgentProcess) {
  ASSERT_TRUE(send("spawn"));
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  // The agent and the tool process it started, as the agent logged them.
  std::vector<pid_t> pids;
  // Reads until a getline fails; that last round leaves an empty line, which matches nothing. If
  // several lines start with the pids key, the last one counts.
  for (std::istringstream lines(agent_log()); lines;) {
    std::string line;
    std::getline(lines, line);
    if (line.find(R"({"pids")") == 0) pids = Json::parse(line)["pids"].get<std::vector<pid_t>>();
  }
  ASSERT_EQ(pids.size(), 2u);

  // Closing in mid-turn counts as the person's own stop, so the turn ends Cancelled, unlike the
  // turn cut off by a restart, which is Failed.
  m_chat->close("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Cancelled);
  // Both have to go: a tool process can outlive the agent that started it if only the agent is
  // ended.
  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid;

  auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  const auto& cut = std::get<model::AssistantEntry>(entries[1]);
  EXPECT_EQ(cut.status, TurnStatus::Cancelled);
  EXPECT_EQ(std::get<model::TextBlock>(cut.blocks.at(0)).text, "working slowly");
  // The end is announced once: the agent's exit after the close must not report the same turn a
  // second time.
  EXPECT_EQ(m_recorder.payloads("chat:turn").size(), 1u);
}

}  // namespace
}  // namespace chat::manager::testing
