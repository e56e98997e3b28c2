// The chat manager against the real `opencode acp`, offline: its model is the scripted
// OpenAI-compatible server of tests/agent on loopback, named in a temporary configuration under a
// temporary HOME, so the user's own configuration is never read or touched.
#include "manager_fixture.h"
#include "testkit/opencode_env.h"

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

  static inline testkit::OfflineOpencode s_opencode;
};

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
  // The session's options reached the page and the snapshot.
  auto page = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->config.empty());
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

}  // namespace
}  // namespace chat::manager::testing
