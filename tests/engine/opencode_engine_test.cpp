// The engine against the real `opencode acp`, offline: its model is our scripted
// OpenAI-compatible server on loopback, named in a temporary configuration under a temporary
// HOME, so the user's own configuration is never read or touched.
#include "chat/assembler.h"
#include "engine_harness.h"
#include "testkit/opencode_env.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;
using support::Json;

const std::filesystem::path kAgentDir = AGENT_DIR;

class OpencodeEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_opencode.start(kAgentDir, "gk-opencode-home"); }
  static void TearDownTestSuite() { s_opencode.stop(); }

  void SetUp() override {
    m_folder = make_temp_dir("gk-opencode-ws");
    // The real program, found on PATH as in the application.
    m_run = std::make_unique<EngineRun>(m_folder);
  }
  void TearDown() override {
    m_run.reset();
    std::filesystem::remove_all(m_folder);
  }

  // Folds a turn's updates as the chat does.
  static chat::assembler::TurnAssembler fold(const Turn& turn) {
    chat::assembler::TurnAssembler a;
    for (const auto& ev : turn.events) {
      if (const auto* u = ev.get_if<EngineEvent::Update>()) a.apply(*u->update);
    }
    return a;
  }

  static inline testkit::OfflineOpencode s_opencode;
  std::filesystem::path m_folder;
  std::unique_ptr<EngineRun> m_run;
};

const chat::model::ConfigOption* find_option(const std::vector<chat::model::ConfigOption>& options,
                                             const std::string& id) {
  for (const auto& o : options) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

TEST_F(OpencodeEngine, PlainAnswerStreamsInChunksAndCompletes) {
  auto ready = m_run->ready();
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->session_id.empty());
  const auto options = chat::assembler::map_config_options(ready->config_options);
  const auto* model = find_option(options, "model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->category, "model");
  EXPECT_EQ(model->current_value, "scripted/scripted-model");
  const auto* mode = find_option(options, "mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->category, "mode");

  Turn t = m_run->run_turn("say hello");
  ASSERT_TRUE(t.stop);
  EXPECT_EQ(debug_text(*t.stop), "Completed");
  EXPECT_EQ(t.text, "Hello from the scripted model.");
  auto a = fold(t);
  ASSERT_EQ(a.blocks().size(), 1u);
  EXPECT_EQ(std::get<chat::model::TextBlock>(a.blocks()[0]).text, "Hello from the scripted model.");

  // An option change answers with the options as they now stand.
  m_run->handle->send(EngineCommand::SetConfig{.id = "mode", .value = "plan"});
  std::optional<std::vector<chat::model::ConfigOption>> after;
  while (!after) {
    auto ev = m_run->next();
    ASSERT_TRUE(ev);
    if (auto* o = ev->get_if<EngineEvent::ConfigOptions>())
      after = chat::assembler::map_config_options(o->options);
  }
  const auto* changed = find_option(*after, "mode");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->current_value, "plan");
}

TEST_F(OpencodeEngine, BashCallAsksPermissionAndShowsItsOutput) {
  ASSERT_TRUE(m_run->ready());
  m_run->prompt("RUN_BASH now");
  int asked = 0;
  Turn t = m_run->finish_turn([&](EngineEvent& ev) {
    auto* p = ev.get_if<EngineEvent::Permission>();
    if (p == nullptr) return;
    ++asked;
    ASSERT_FALSE(p->req.options.empty());
    EXPECT_EQ(p->req.options[0], (PermChoice{"once", "Allow once", "allowOnce"}));
    EXPECT_EQ(p->req.title, "echo tool-output-42");
    std::move(p->reply).send(std::optional<std::string>("once"));
  });
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(t.stop);
  EXPECT_EQ(debug_text(*t.stop), "Completed");

  auto a = fold(t);
  const chat::model::ToolBlock* tool = nullptr;
  for (const auto& b : a.blocks()) {
    if (const auto* tb = std::get_if<chat::model::ToolBlock>(&b)) tool = tb;
  }
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->name, "bash");
  EXPECT_EQ(tool->status, chat::model::ToolStatus::Completed);
  ASSERT_TRUE(tool->output);
  EXPECT_NE(tool->output->find("tool-output-42"), std::string::npos);
  EXPECT_TRUE(tool->ended_at.has_value());
  EXPECT_NE(t.text.find("has finished."), std::string::npos);
}

TEST_F(OpencodeEngine, CancelMidStreamEndsCancelled) {
  ASSERT_TRUE(m_run->settle());
  m_run->prompt("SLOW_STREAM please");
  bool cancelled = false;
  Turn t = m_run->finish_turn([&](EngineEvent& ev) {
    auto* u = ev.get_if<EngineEvent::Update>();
    if (u && chunk_text(*u->update) && !cancelled) {
      cancelled = true;
      m_run->handle->send(EngineCommand::Cancel{});
    }
  });
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(t.stop);
  EXPECT_EQ(debug_text(*t.stop), "Cancelled");
  // The stream is 400 parts over 20 s: cut, it ends short of them, however late the cancel took
  // effect on a loaded machine.
  std::string whole;
  for (int i = 0; i < 400; ++i) whole += "part" + std::to_string(i) + " ";
  EXPECT_LT(t.text.size(), whole.size());
}

TEST_F(OpencodeEngine, TitleComesFromASideSessionThatStaysOutOfTheChat) {
  // The main session announces its commands once; settle waits for that before the side
  // session opens.
  ASSERT_TRUE(m_run->settle());
  auto [tx, rx] = TitleReply::channel();
  m_run->handle->send(
      EngineCommand::GenerateTitle{.text = "Fix the login redirect", .reply = std::move(tx)});
  auto got = rx.recv_for(testkit::scaled(120s));
  auto* title = std::get_if<std::optional<GeneratedTitle>>(&got);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(*title, (GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));
  // Nothing of the side session arrived, not even its command list.
  EXPECT_TRUE(m_run->quiet_for(1s));
}

}  // namespace
}  // namespace engine::testing
