// The engine against the real `opencode acp`, offline: its model is our scripted
// OpenAI-compatible server on loopback, named in a temporary configuration under a temporary
// HOME, so the user's own configuration is never read or touched.
#include <fstream>

#include "chat/assembler.h"
#include "engine_harness.h"
#include "support/process.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;
using support::Json;

const std::filesystem::path kAgentDir = AGENT_DIR;

class OpencodeEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_home = make_temp_dir("gk-opencode-home");
    ASSERT_TRUE(std::filesystem::exists(kAgentDir / "node_modules/.bin/opencode"))
        << "the test agent is not installed: run `npm ci` in " << kAgentDir;

    auto server = support::Child::spawn(support::SpawnOptions{
        .program = "node",
        .args = {(kAgentDir / "model_server.mjs").string()},
        .stdin_mode = support::Stdio::Pipe,  // the server ends when this closes
        .stderr_mode = support::Stdio::Inherit,
    });
    ASSERT_TRUE(server.has_value()) << server.error();
    s_server = std::move(*server).release();
    auto line = s_server->out().read_line();
    ASSERT_TRUE(line && *line && (*line)->starts_with("PORT ")) << "model server did not start";
    std::string port = (*line)->substr(5);

    Json provider = Json::object();
    provider["npm"] = "@ai-sdk/openai-compatible";
    provider["name"] = "Scripted";
    provider["options"] = {{"baseURL", "http://127.0.0.1:" + port + "/v1"}, {"apiKey", "test"}};
    provider["models"] = {{"scripted-model", {{"name", "Scripted Model"}}}};
    Json config = Json::object();
    config["provider"] = {{"scripted", provider}};
    config["model"] = "scripted/scripted-model";
    config["small_model"] = "scripted/scripted-model";
    config["permission"] = {{"bash", "ask"}};
    config["autoupdate"] = false;
    config["share"] = "disabled";
    std::filesystem::create_directories(s_home / ".config/opencode");
    std::ofstream(s_home / ".config/opencode/opencode.json") << support::to_pretty(config);

    auto set = [](const char* name, const std::string& value) { setenv(name, value.c_str(), 1); };
    set("HOME", s_home.string());
    set("XDG_CONFIG_HOME", (s_home / ".config").string());
    set("XDG_DATA_HOME", (s_home / ".local/share").string());
    set("XDG_CACHE_HOME", (s_home / ".cache").string());
    set("XDG_STATE_HOME", (s_home / ".local/state").string());
    // No network beyond loopback: no model list, updates, downloads or background installs.
    set("OPENCODE_DISABLE_MODELS_FETCH", "1");
    set("OPENCODE_DISABLE_AUTOUPDATE", "1");
    set("OPENCODE_DISABLE_LSP_DOWNLOAD", "1");
    set("OPENCODE_DISABLE_DEFAULT_PLUGINS", "1");
    set("npm_config_offline", "true");
    const char* path = std::getenv("PATH");
    set("PATH", (kAgentDir / "node_modules/.bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  static void TearDownTestSuite() {
    delete s_server;  // kills the model server
    s_server = nullptr;
    std::filesystem::remove_all(s_home);
  }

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

  static inline std::filesystem::path s_home;
  static inline support::Child* s_server = nullptr;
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
  const auto* model = find_option(ready->config_options, "model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->category, "model");
  EXPECT_EQ(model->current_value, "scripted/scripted-model");
  const auto* mode = find_option(ready->config_options, "mode");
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
    if (auto* o = ev->get_if<EngineEvent::ConfigOptions>()) after = std::move(o->options);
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
  EXPECT_LT(t.text.size(), std::string("part0 ").size() * 100);
}

TEST_F(OpencodeEngine, TitleComesFromASideSessionThatStaysOutOfTheChat) {
  // The main session announces its commands once; settle waits for that before the side
  // session opens.
  ASSERT_TRUE(m_run->settle());
  auto [tx, rx] = TitleReply::channel();
  m_run->handle->send(
      EngineCommand::GenerateTitle{.text = "Fix the login redirect", .reply = std::move(tx)});
  auto got = rx.recv_for(120s);
  auto* title = std::get_if<std::optional<GeneratedTitle>>(&got);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(*title, (GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));
  // Nothing of the side session arrived, not even its command list.
  EXPECT_TRUE(m_run->quiet_for(1s));
}

}  // namespace
}  // namespace engine::testing
