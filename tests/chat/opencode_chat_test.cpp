// The chat manager against the real `opencode acp`, offline: its model is the scripted
// OpenAI-compatible server of tests/agent on loopback, named in a temporary configuration under a
// temporary HOME, so the user's own configuration is never read or touched.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "engine/acp_engine.h"
#include "manager_fixture.h"
#include "testkit/eventually.h"
#include "testkit/opencode_env.h"
#include "testkit/processes.h"

namespace chat::manager::testing {
namespace {

using model::TurnStatus;

const std::filesystem::path kAgentDir = AGENT_DIR;

class OpencodeChat : public ManagerFixture {
 protected:
  static void SetUpTestSuite() { s_opencode.start(kAgentDir, "gk-chat-opencode-home"); }
  static void TearDownTestSuite() { s_opencode.stop(); }

  // The real agent, found on PATH as in the application.
  void SetUp() override {
    ManagerFixture::SetUp();
    open({});
  }

  std::vector<Json> blocks_of_turn() { return m_recorder.payloads("chat:block"); }

  // The texts of the chat's notices, oldest first.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : history()) {
      if (const auto* n = std::get_if<model::SystemEntry>(&e)) out.push_back(n->text);
    }
    return out;
  }
  static inline const std::string kRestarted =
      "The agent did not stop and was restarted. It does not remember the earlier messages of "
      "this chat.";

  // Has the agent run `command` through its bash tool and returns once that runs.
  void start_tool(const std::string& command) {
    ASSERT_TRUE(send("RUN_COMMAND:" + command));
    Json asked = wait_event(
        "chat:permission", [](const Json&) { return true; }, 120s);
    ASSERT_FALSE(asked["options"].empty());
    m_chat->answer_permission("ws1", asked["requestId"], asked["options"][0]["optionId"]);
    ASSERT_TRUE(testkit::eventually([&] { return !testkit::processes_running(command).empty(); },
                                    60s, 20ms))
        << command << " never ran";
  }

  // The workspace's agent and what runs below it, but `tool`.
  std::set<pid_t> agent_processes(const std::string& tool = {}) {
    const std::string started = " acp --cwd " + m_folder.string();
    std::set<pid_t> pids = testkit::processes_where([&](pid_t pid, const std::string& line) {
      auto stat = testkit::process_stat(pid);
      return line.ends_with(started) && stat && stat->name != "gk-keeper";
    });
    for (pid_t pid : std::set<pid_t>(pids)) pids.merge(testkit::descendants_of(pid));
    for (pid_t pid : testkit::processes_running(tool)) pids.erase(pid);
    return pids;
  }

  static inline testkit::OfflineOpencode s_opencode;
};

TEST_F(OpencodeChat, ToolProcessesEndWithTheAgent) {
  struct Case {
    const char* name;
    const char* tool;  // a command no other test runs
    std::function<void()> end_agent;
  };
  const std::vector<Case> cases = {
      {"a new session", "sleep 3141",
       [this] {
         ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
       }},
      {"the workspace is removed", "sleep 3142", [this] { m_chat->close("ws1"); }},
      {"the agent dies", "sleep 3143",
       [this] {
         for (pid_t pid : agent_processes("sleep 3143")) ::kill(pid, SIGKILL);
       }},
      {"the chat service ends", "sleep 3144", [this] { m_chat.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!m_chat) open({});
    m_recorder.clear();
    ASSERT_NO_FATAL_FAILURE(start_tool(c.tool));
    ASSERT_FALSE(agent_processes(c.tool).empty());
    c.end_agent();
    EXPECT_TRUE(testkit::eventually([&] { return testkit::processes_running(c.tool).empty(); },
                                    30s, 20ms))
        << c.tool << " outlived the agent";
    // The cut turn has ended (at once, or once the chat learns that the agent died).
    if (m_chat) EXPECT_NE(wait_turn_end(60s)["status"], "completed");
    for (pid_t pid : testkit::processes_running(c.tool)) ::kill(pid, SIGKILL);
  }
}

TEST_F(OpencodeChat, AnAgentThatIgnoresTheCancelIsEndedAndReplaced) {
  open(ChatOptions{.cancel_grace = 3s});
  ASSERT_TRUE(send("SLOW_STREAM please"));
  wait_for(
      "chat:block", [](const auto& p) { return p.size() >= 3; }, 120s);
  // Hung: the agent answers nothing any more, the cancel included.
  std::set<pid_t> agent = agent_processes();
  ASSERT_FALSE(agent.empty());
  for (pid_t pid : agent) ::kill(pid, SIGSTOP);
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end(60s)["status"], "cancelled");
  // The restart is told after the turn's end is announced.
  wait_notices(1);
  auto stored = history();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::get<model::AssistantEntry>(stored[1]).status, TurnStatus::Cancelled);
  EXPECT_TRUE(testkit::eventually(
      [&] {
        for (pid_t pid : agent)
          if (::kill(pid, 0) == 0) return false;
        return true;
      },
      30s, 20ms))
      << "the stopped agent was left behind";
  for (pid_t pid : agent) ::kill(pid, SIGCONT);
  EXPECT_EQ(notices(), std::vector<std::string>{kRestarted});

  // The next message starts a fresh agent.
  m_recorder.clear();
  ASSERT_TRUE(send("say hello"));
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
}

TEST_F(OpencodeChat, AMessageStreamsIntoAStoredAssistantEntry) {
  ASSERT_TRUE(send("say hello"));
  Json end = wait_turn_end(120s);
  EXPECT_EQ(end["status"], "completed");
  EXPECT_EQ(end["usage"], nullptr);
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                      TurnStatus::Completed}));

  auto entries = m_recorder.payloads("chat:entry");
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0]["entry"]["type"], "user");
  EXPECT_EQ(entries[0]["entry"]["sent"], "say hello");
  EXPECT_EQ(entries[1]["entry"]["type"], "assistant");
  EXPECT_EQ(entries[1]["entry"]["status"], "queued");
  int64_t seq = entries[1]["entry"]["seq"];
  EXPECT_EQ(end["entrySeq"], seq);

  // The text block arrives whole first, then as appended pieces of the same block.
  std::vector<Json> text_blocks;
  for (const auto& b : blocks_of_turn()) {
    EXPECT_EQ(b["entrySeq"], seq);
    if (b["block"]["type"] == "text") text_blocks.push_back(b);
  }
  ASSERT_GE(text_blocks.size(), 2u);
  EXPECT_EQ(text_blocks[0]["textAppend"], nullptr);
  std::string streamed = text_of(text_blocks[0]["block"]);
  for (size_t i = 1; i < text_blocks.size(); ++i) {
    EXPECT_EQ(text_blocks[i]["block"]["block_id"], text_blocks[0]["block"]["block_id"]);
    EXPECT_EQ(text_of(text_blocks[i]["block"]), "");
    streamed += text_blocks[i]["textAppend"].get<std::string>();
  }
  EXPECT_EQ(streamed, "Hello from the scripted model.");

  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  const auto& answer = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(answer.status, TurnStatus::Completed);
  std::string text;
  for (const auto& b : answer.blocks) {
    if (const auto* t = std::get_if<model::TextBlock>(&b)) text += t->text;
  }
  EXPECT_EQ(text, "Hello from the scripted model.");
  // The session's options reached the page.
  EXPECT_FALSE(open_page()["config"].empty());
}

TEST_F(OpencodeChat, APermissionRequestIsAnsweredFromTheChat) {
  ASSERT_TRUE(send("RUN_BASH now"));
  Json asked = wait_event(
      "chat:permission", [](const Json&) { return true; }, 120s);
  EXPECT_EQ(asked["title"], "echo tool-output-42");
  ASSERT_FALSE(asked["options"].empty());
  EXPECT_EQ(asked["options"][0]["kind"], "allowOnce");
  m_chat->answer_permission("ws1", asked["requestId"], asked["options"][0]["optionId"]);
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
  auto statuses = turn_statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), TurnStatus::AwaitingPermission),
            statuses.end());

  auto stored = history();
  const auto& answer = std::get<model::AssistantEntry>(stored.back());
  const model::ToolBlock* tool = nullptr;
  for (const auto& b : answer.blocks) {
    if (const auto* t = std::get_if<model::ToolBlock>(&b)) tool = t;
  }
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->name, "bash");
  EXPECT_EQ(tool->status, model::ToolStatus::Completed);
  ASSERT_TRUE(tool->output.has_value());
  EXPECT_NE(tool->output->find("tool-output-42"), std::string::npos);
  EXPECT_EQ(answer.summary.commands_run, 1u);
  EXPECT_EQ(answer.summary.headline, "ran 1 command");
}

// A request the agent raised while no page listened is in the page chat_open answers, until it is
// answered, cancelled by an abort or ended by a new session.
TEST_F(OpencodeChat, AnOpenedChatListsTheRequestTheAgentWaitsOn) {
  struct Case {
    std::string name;
    std::function<void(const Json& asked)> end;
    std::string status;
  };
  std::vector<Case> cases = {
      {"answered",
       [&](const Json& asked) {
         m_chat->answer_permission("ws1", asked["requestId"], asked["options"][0]["optionId"]);
       },
       "completed"},
      {"aborted", [&](const Json&) { m_chat->abort("ws1"); }, "cancelled"},
      {"a new session",
       [&](const Json&) {
         ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
       },
       "cancelled"},
  };
  auto listed = [&] {
    auto page = m_chat->page_json("ws1", std::nullopt, 50);
    EXPECT_TRUE(page.has_value());
    return page ? Json::parse(support::to_compact(*page))["pendingPermissions"] : Json();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_recorder.clear();
    ASSERT_TRUE(send("RUN_BASH now"));
    Json asked = wait_event(
        "chat:permission", [](const Json&) { return true; }, 120s);
    Json open = listed();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], asked);
    c.end(asked);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(wait_turn_end(120s)["status"], c.status);
    EXPECT_TRUE(listed().empty());
  }
}

TEST_F(OpencodeChat, AbortDuringAPermissionRequestCancelsTheTurn) {
  ASSERT_TRUE(send("RUN_BASH now"));
  wait_event(
      "chat:permission", [](const Json&) { return true; }, 120s);
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end(120s)["status"], "cancelled");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Cancelled);
  EXPECT_EQ(std::get<model::AssistantEntry>(history().back()).status, TurnStatus::Cancelled);

  // The chat goes on.
  m_recorder.clear();
  ASSERT_TRUE(send("say hello"));
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
}

TEST_F(OpencodeChat, ARestartMarksTheInterruptedTurnFailedAndKeepsTheHistory) {
  ASSERT_TRUE(send("SLOW_STREAM please"));
  wait_for(
      "chat:block", [](const auto& p) { return p.size() >= 3; }, 120s);
  open(ChatOptions{});  // as if the application had quit mid-turn

  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(std::get<model::UserEntry>(stored[0]).sent, "SLOW_STREAM please");
  const auto& cut = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(cut.status, TurnStatus::Failed);
  ASSERT_FALSE(cut.blocks.empty());
  EXPECT_TRUE(std::get<model::TextBlock>(cut.blocks.back()).text.starts_with("part0 "));

  ASSERT_TRUE(send("say hello"));
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
  EXPECT_EQ(history().size(), 4u);
}

// The real agent behind a stand-in that holds back its answer to a cancelled prompt: a Stop
// costs the conversation only when the agent really is stuck. The scripted model records every
// request, so what the agent still remembers can be read from what it asks the model.
class OpencodeStop : public OpencodeChat {
 protected:
  static void SetUpTestSuite() {
    s_requests = std::filesystem::temp_directory_path() /
                 ("gk-stop-model-" + std::to_string(::getpid()) + ".jsonl");
    std::filesystem::remove(s_requests);
    ::setenv("MODEL_SERVER_LOG", s_requests.c_str(), 1);
    s_opencode.start(kAgentDir, "gk-chat-stop-home");
    ::unsetenv("MODEL_SERVER_LOG");
  }
  static void TearDownTestSuite() {
    s_opencode.stop();
    std::filesystem::remove(s_requests);
  }

  // Opens the chat on opencode behind the stand-in, counting the agents it starts.
  void open_behind_proxy(const std::string& hold, std::chrono::milliseconds grace) {
    m_turns.reset();
    m_chat.reset();
    m_agent.spawned = 0;
    m_agent.launch = engine::acp::AgentLaunch{
        .program = "node",
        .args_before_folder = {(kAgentDir / "cancel_delay_proxy.mjs").string(), "--hold=" + hold,
                               "opencode", "acp", "--cwd"}};
    open(ChatOptions{.cancel_grace = grace});
  }

  // The bodies of the model requests that carry `text`.
  static std::vector<std::string> requests_with(const std::string& text) {
    std::vector<std::string> out;
    std::ifstream in(s_requests);
    std::string line;
    while (std::getline(in, line)) {
      std::string body = Json::parse(line).value("body", "");
      if (body.find(text) != std::string::npos) out.push_back(body);
    }
    return out;
  }

  // Streams a long answer, presses Stop and waits for the turn's end: how long it took.
  std::chrono::milliseconds stop_streaming_turn(const std::string& text) {
    EXPECT_TRUE(send(text));
    wait_for(
        "chat:block", [](const auto& p) { return p.size() >= 3; }, 120s);
    auto stopped = std::chrono::steady_clock::now();
    m_chat->abort("ws1");
    EXPECT_EQ(wait_turn_end(120s)["status"], "cancelled");
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 stopped);
  }

  static inline std::filesystem::path s_requests;
};

TEST_F(OpencodeStop, ASlowCancelKeepsTheSessionAndItsMemory) {
  open_behind_proxy("6000", std::chrono::seconds(30));
  auto took = stop_streaming_turn("SLOW_STREAM first question");
  EXPECT_GE(took, 6s) << "the stand-in held the answer back";
  EXPECT_TRUE(notices().empty());

  m_recorder.clear();
  ASSERT_TRUE(send("second question"));
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
  EXPECT_EQ(m_agent.spawned.load(), 1) << "the same agent answered";
  auto asked = requests_with("second question");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked.back().find("SLOW_STREAM first question"), std::string::npos)
      << "the model was not shown the earlier turn";
  EXPECT_TRUE(notices().empty());
}

TEST_F(OpencodeStop, AnAgentThatNeverAnswersIsEndedAfterTheLimitAndTheChatSaysSo) {
  open_behind_proxy("never", 4s);
  auto took = stop_streaming_turn("SLOW_STREAM third question");
  EXPECT_GE(took, 4s);
  // Told after the turn's end is announced.
  wait_notices(1);
  EXPECT_EQ(notices(), std::vector<std::string>{kRestarted});

  m_recorder.clear();
  ASSERT_TRUE(send("fourth question"));
  EXPECT_EQ(wait_turn_end(120s)["status"], "completed");
  EXPECT_EQ(m_agent.spawned.load(), 2);
  auto asked = requests_with("fourth question");
  ASSERT_FALSE(asked.empty());
  // What the notice says: the new agent knows nothing of the earlier turn.
  EXPECT_EQ(asked.back().find("third question"), std::string::npos);
}

}  // namespace
}  // namespace chat::manager::testing
