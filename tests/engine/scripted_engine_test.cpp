// The engine against our scripted agent: the failures, odd messages and timings the real agent
// cannot be made to produce.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "chat/assembler.h"
#include "engine/title.h"
#include "engine_harness.h"
#include "server/tool_probe.h"
#include "testkit/eventually.h"
#include "testkit/processes.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;
using support::Json;

class ScriptedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = make_temp_dir("gk-engine");
    m_log = m_dir / "agent.log";
    setenv("SCRIPTED_AGENT_LOG", m_log.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::unique_ptr<EngineRun> start(const std::string& mode = "normal",
                                   const EngineRun::Delivery& delivery = {}) {
    return std::make_unique<EngineRun>(
        m_dir,
        acp::AgentLaunch{.program = SCRIPTED_AGENT,
                         .args_before_folder = {"--mode=" + mode, "--cwd"}},
        delivery);
  }

  // Every message the agent received (and its own notes), in order.
  std::vector<Json> agent_log() {
    std::vector<Json> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> received(const std::string& method) {
    std::vector<Json> out;
    for (Json& m : agent_log()) {
      if (m.value("method", "") == method) out.push_back(std::move(m));
    }
    return out;
  }

  // The agent's and its tool process's ids, as the "spawn" prompts log them.
  std::vector<pid_t> logged_pids() {
    std::vector<pid_t> pids;
    for (const Json& m : agent_log()) {
      if (m.contains("pids")) pids = m["pids"].get<std::vector<pid_t>>();
    }
    return pids;
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_log;
};

std::string error_text(const std::optional<StopKind>& stop) {
  if (!stop) return "<no stop>";
  if (const auto* e = stop->get_if<StopKind::Error>()) return e->text;
  return "<" + debug_text(*stop) + ">";
}

using testkit::process_gone;

bool ends_soon(pid_t pid) {
  return testkit::eventually([&] { return process_gone(pid); }, 2s);
}

TEST_F(ScriptedEngine, HandshakeSendsTheFixedRequestsAndMapsOptions) {
  auto run = start();
  auto ready = run->settle();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->session_id, "main-session");
  // As the chat keeps them.
  const auto options = chat::assembler::map_config_options(ready->config_options);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].current_value, "p/a");
  ASSERT_EQ(options[0].choices.size(), 3u);
  EXPECT_EQ(options[0].choices[2].group, "Smart");
  EXPECT_EQ(options[0].choices[2].description, "the big one");
  EXPECT_EQ(options[1].category, "mode");

  // The commands announced right after session/new reached the chat (settle waited for them).
  Turn t = run->run_turn("hello");

  auto log = agent_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(
      support::to_compact(log[0]),
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,)"
      R"("clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false}}})");
  Json expected_new = Json::object();
  expected_new["cwd"] = m_dir.string();
  expected_new["mcpServers"] = Json::array();
  EXPECT_EQ(log[1]["method"], "session/new");
  EXPECT_EQ(log[1]["params"], expected_new);
  EXPECT_EQ(support::to_compact(log[2]["params"]),
            R"({"sessionId":"main-session","prompt":[{"type":"text","text":"hello"}]})");
}

TEST_F(ScriptedEngine, TurnsEndAsTheAgentSays) {
  struct Case {
    std::string prompt;
    std::string text;
    std::string stop;  // the StopKind's debug text
  };
  std::vector<Case> cases = {
      {"hello", "echo:hello", "Completed"},
      {"refuse", "", "Refusal"},
      {"error", "", R"(Error("model unavailable: {\"retry\":false}"))"},
      {"error-bare", "", R"(Error("-32000"))"},
      {"malformed", "caf\uFFFD and more", "Completed"},
      // Logged and skipped as not JSON before anything recursive touches it.
      {"deep", "still here", "Completed"},
      {"fs", "fs:-32601 Method not found terminal:-32601 Method not found", "Completed"},
      {"foreign", "mine", "Completed"},
  };
  auto run = start();
  ASSERT_TRUE(run->settle());
  for (const auto& c : cases) {
    Turn t = run->run_turn(c.prompt);
    EXPECT_EQ(t.text, c.text) << c.prompt;
    ASSERT_TRUE(t.stop) << c.prompt;
    EXPECT_EQ(debug_text(*t.stop), c.stop) << c.prompt;
  }
}

TEST_F(ScriptedEngine, PromptInputsBecomeContentBlocksInOrder) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->handle->send(EngineCommand::Prompt{
      .entry_id = "E",
      .inputs = {PromptInput::Image{"image/png", "QUJD"}, PromptInput::Text{"look"}}});
  run->finish_turn();
  run->handle->send(EngineCommand::Prompt{.entry_id = "E", .inputs = {}});
  run->finish_turn();
  auto prompts = received("session/prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(
      support::to_compact(prompts[0]["params"]["prompt"]),
      R"([{"type":"image","data":"QUJD","mimeType":"image/png"},{"type":"text","text":"look"}])");
  EXPECT_EQ(support::to_compact(prompts[1]["params"]["prompt"]), "[]");
}

TEST_F(ScriptedEngine, CrashMidTurnEndsTheTurnThenTheEngine) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->prompt("crash");
  // Once the agent has taken the prompt, its end is the turn's: it is not started again.
  const std::string expected =
      "Internal error: Process exited with exit status: 3: boom: the agent crashed";
  std::optional<std::string> turn_error, engine_error;
  bool closed = false;
  while (!closed) {
    auto ev = run->next();
    ASSERT_TRUE(ev);
    if (auto* end = ev->get_if<EngineEvent::TurnEnded>()) turn_error = error_text(end->stop);
    if (auto* err = ev->get_if<EngineEvent::Error>()) {
      EXPECT_FALSE(closed);
      engine_error = err->text;
    }
    closed = ev->is<EngineEvent::Closed>();
  }
  if (!turn_error) {  // a prompt task may deliver its end after Closed
    auto ev = run->next();
    ASSERT_TRUE(ev && ev->is<EngineEvent::TurnEnded>());
    turn_error = error_text(ev->get_if<EngineEvent::TurnEnded>()->stop);
  }
  EXPECT_EQ(turn_error, expected);
  EXPECT_EQ(engine_error, expected);

  // A title asked of an engine that has ended finds nobody to answer.
  auto [tx, rx] = TitleReply::channel();
  run->handle->send(EngineCommand::GenerateTitle{.text = "x", .reply = std::move(tx)});
  EXPECT_TRUE(std::holds_alternative<support::chan::SenderDropped>(rx.recv_for(testkit::scaled(10s))));
  run->handle.reset();  // dropping a finished engine shows nothing
  EXPECT_TRUE(run->quiet_for(200ms));
}

TEST_F(ScriptedEngine, StartFailuresEndWithErrorThenClosed) {
  struct Case {
    std::string name;
    acp::AgentLaunch launch;
    std::string error;
    size_t starts;  // agents that read initialize
  };
  // The scripted agent prints no version, so the text names it by its path alone.
  const std::string agent = std::string("scripted_agent at ") + SCRIPTED_AGENT;
  auto launch = [](const std::string& mode) {
    return acp::AgentLaunch{.program = SCRIPTED_AGENT,
                            .args_before_folder = {"--mode=" + mode, "--cwd"}};
  };
  std::vector<Case> cases = {
      {"exits at start", launch("exit-at-start"),
       agent + " could not start its agent mode (`scripted_agent --mode=exit-at-start`): "
               "Internal error: Process exited with exit status: 2: cannot start: no model "
               "configured",
       0},
      // Started once more, it fails the same way; its colours are gone, its lines kept.
      {"exits at start twice", launch("exit-on-init"),
       agent + " could not start its agent mode (`scripted_agent --mode=exit-on-init`): "
               "Internal error: Process exited with exit status: 1: Error: Unexpected error\n\n"
               "Failed query: CREATE TABLE `workspace` (`id` text PRIMARY KEY)\n"
               "database is locked",
       2},
      // An agent that answers the handshake with an error is started once more, and says it
      // again.
      {"initialize fails", launch("fail-init"),
       agent + " could not start its agent mode (`scripted_agent --mode=fail-init`): "
               "Internal error: no provider configured",
       2},
      {"session/new fails", launch("fail-session"),
       agent + " could not start its agent mode (`scripted_agent --mode=fail-session`): "
               "Internal error: OpenCode service failure",
       2},
      {"not on PATH",
       {.program = "gk-no-such-agent", .args_before_folder = {"acp", "--cwd"}},
       "failed to start gk-no-such-agent: No such file or directory (os error 2)",
       0},
  };
  for (const char* version : {"2", "0", R"("1")", "null"}) {
    const std::string mode = std::string("version=") + version;
    cases.push_back({"protocol version " + mode, launch(mode),
                     agent + " could not start its agent mode (`scripted_agent --mode=" + mode +
                         "`): The agent speaks version " + version +
                         " of the Agent Client Protocol and this app speaks version 1.",
                     1});
  }
  for (auto& c : cases) {
    std::filesystem::remove(m_log);
    EngineRun run(m_dir, std::move(c.launch));
    auto first = run.next();
    ASSERT_TRUE(first) << c.name;
    ASSERT_TRUE(first->is<EngineEvent::Error>()) << c.name;
    EXPECT_EQ(first->get_if<EngineEvent::Error>()->text, c.error) << c.name;
    auto second = run.next();
    ASSERT_TRUE(second) << c.name;
    EXPECT_TRUE(second->is<EngineEvent::Closed>()) << c.name;
    EXPECT_EQ(received("initialize").size(), c.starts) << c.name;
  }
}

// Agents started together on a fresh machine race on the agent's first set-up: the loser exits,
// or stays and answers session/new with an error.
TEST_F(ScriptedEngine, AnAgentThatFailsAtStartIsStartedOnceMoreAndTakesWhatWasQueued) {
  struct Case {
    std::string mode;
    size_t sessions;  // session/new received: the chat's and the title's, and the failed one
  };
  for (const Case& c : {Case{"exit-once-on-init=", 2}, Case{"fail-session-once=", 3}}) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(m_log);
    std::filesystem::remove(m_dir / "failed");
    auto run = start(c.mode + (m_dir / "failed").string());
    // Asked before any agent is ready: they wait for the one that is.
    run->prompt("hello");
    auto [tx, rx] = TitleReply::channel();
    run->handle->send(
        EngineCommand::GenerateTitle{.text = "Fix the login redirect", .reply = std::move(tx)});
    ASSERT_TRUE(run->ready());
    EXPECT_FALSE(run->handle->ended());
    Turn turn = run->finish_turn();
    EXPECT_EQ(turn.text, "echo:hello");
    ASSERT_TRUE(turn.stop);
    EXPECT_EQ(debug_text(*turn.stop), "Completed");
    auto title = rx.recv_for(testkit::scaled(30s));
    ASSERT_TRUE(std::holds_alternative<std::optional<GeneratedTitle>>(title));
    EXPECT_EQ(std::get<std::optional<GeneratedTitle>>(title),
              (GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));
    EXPECT_EQ(received("initialize").size(), 2u);
    EXPECT_EQ(received("session/new").size(), c.sessions);
    EXPECT_EQ(received("session/prompt").size(), 2u);
  }
}

// An opencode of before the agent mode: the person learns which one, where, and how to update.
TEST_F(ScriptedEngine, AnOpencodeWithoutItsAgentModeIsNamedWithItsPathVersionAndUpdate) {
  const std::filesystem::path bin = m_dir / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opencode = bin / "opencode";
  std::ofstream(opencode) << "#!/bin/sh\n"
                             "if [ \"$1\" = --version ]; then echo 0.4.2; exit 0; fi\n"
                             "echo started >> \""
                          << (m_dir / "starts").string()
                          << "\"\n"
                             "echo 'opencode: unknown command \"acp\"' >&2\n"
                             "exit 1\n";
  std::filesystem::permissions(opencode, std::filesystem::perms::owner_all);
  EngineRun run(m_dir, acp::AgentLaunch{.program = opencode.string()});
  auto error = run.next();
  ASSERT_TRUE(error && error->is<EngineEvent::Error>());
  EXPECT_EQ(error->get_if<EngineEvent::Error>()->text,
            "opencode 0.4.2 at " + opencode.string() +
                " could not start its agent mode (`opencode acp`): Internal error: Process exited "
                "with exit status: 1: opencode: unknown command \"acp\"\n"
                "Grovekeep is tested with opencode " +
                std::string(env::tested_opencode_version()) +
                "; update it with `npm install -g opencode-ai`.");
  auto closed = run.next();
  ASSERT_TRUE(closed && closed->is<EngineEvent::Closed>());
  std::ifstream starts(m_dir / "starts");
  std::string all((std::istreambuf_iterator<char>(starts)), {});
  EXPECT_EQ(all, "started\nstarted\n");
}

TEST_F(ScriptedEngine, SessionWithoutOptionsIsReadyWithAnEmptyList) {
  auto run = start("no-options");
  auto ready = run->settle();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->config_options.empty());
}

TEST_F(ScriptedEngine, OptionChangesReportTheNewOptionsOrNothing) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->handle->send(EngineCommand::SetConfig{.id = "model", .value = "bad"});
  run->handle->send(EngineCommand::SetConfig{.id = "model", .value = "p/c"});
  auto ev = run->next();
  ASSERT_TRUE(ev);
  // The failed change sent nothing; the first event is the good change's result.
  ASSERT_TRUE(ev->is<EngineEvent::ConfigOptions>());
  EXPECT_EQ(ev->get_if<EngineEvent::ConfigOptions>()->options.at(0).current_value, "p/c");
  auto sets = received("session/set_config_option");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(support::to_compact(sets[1]["params"]),
            R"({"sessionId":"main-session","configId":"model","value":"p/c"})");
}

TEST_F(ScriptedEngine, PermissionAnswersReachTheAgent) {
  struct Case {
    std::string name;
    std::optional<std::optional<std::string>> answer;  // none: the reply is dropped unanswered
    std::string outcome;
  };
  std::vector<Case> cases = {
      {"allow once", std::optional<std::string>("once"),
       R"({"outcome":"selected","optionId":"once"})"},
      {"reject", std::optional<std::string>("reject"),
       R"({"outcome":"selected","optionId":"reject"})"},
      {"no answer", std::optional<std::string>(), R"({"outcome":"cancelled"})"},
      {"dropped", std::nullopt, R"({"outcome":"cancelled"})"},
      {"an option never offered", std::optional<std::string>("sudo"), R"({"outcome":"cancelled"})"},
  };
  auto run = start();
  ASSERT_TRUE(run->settle());
  for (const auto& c : cases) {
    run->prompt("permission");
    int asked = 0;
    Turn t = run->finish_turn([&](EngineEvent& ev) {
      auto* p = ev.get_if<EngineEvent::Permission>();
      if (p == nullptr) return;
      ++asked;
      EXPECT_EQ(p->req.tool_call_id, "call-1");
      EXPECT_EQ(p->req.title, "rm -rf build");
      EXPECT_EQ(p->req.request_id.size(), 26u);
      EXPECT_EQ(p->req.options, (std::vector<PermChoice>{{"once", "Allow once", "allowOnce"},
                                                         {"always", "Always allow", "allowAlways"},
                                                         {"reject", "Reject", "rejectOnce"}}));
      if (c.answer) {
        std::move(p->reply).send(*c.answer);
      } else {
        p->reply = PermissionReply::Sender();
      }
    });
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(t.text, c.outcome) << c.name;
  }
}

TEST_F(ScriptedEngine, ImagesReachOnlyAnAgentThatDeclaredThem) {
  const std::vector<PromptInput> inputs = {
      PromptInput::Image{.mime_type = "image/png", .data = "AAA"}, PromptInput::Text{"images"}};
  for (const std::string mode : {"normal", "no-images"}) {
    SCOPED_TRACE(mode);
    auto run = start(mode);
    auto ready = run->settle();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->accepts_images, mode == "normal");
    run->handle->send(EngineCommand::Prompt{.entry_id = "E1", .inputs = inputs});
    Turn t = run->finish_turn();
    ASSERT_TRUE(t.stop);
    if (mode == "normal") {
      EXPECT_EQ(t.text, "images:1");
      EXPECT_EQ(debug_text(*t.stop), "Completed");
    } else {
      EXPECT_EQ(debug_text(*t.stop), debug_text(StopKind::Error{std::string(kImagesNotAccepted)}));
    }
  }
  // The refused prompt never reached the agent.
  EXPECT_EQ(received("session/prompt").size(), 1u);
}

// Holds back a delivery that carries the thought the "withdraw-burst" agent writes after its
// turn's answer until the turn's end has been delivered. The agent writes its report, the answer
// and that thought at once; a report released before the answer is handed over, as it must be,
// arrives before the turn's end, and one kept back past the answer would travel with the thought
// and so always arrive after it.
EngineRun::Delivery after_the_turn_ends() {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  // Shared with the engine's threads, which may deliver a turn's end after the run is gone.
  auto gate = std::make_shared<Gate>();
  return [gate](EventQueue::Sender queue) {
    EventSender sender;
    sender.one = [gate, queue](EventSender::Event event) {
      const bool ended = event.second.is<EngineEvent::TurnEnded>();
      queue.send(std::move(event));
      if (!ended) return;
      std::lock_guard lock(gate->mutex);
      gate->ended = true;
      gate->changed.notify_all();
    };
    sender.many = [gate, queue](std::vector<EventSender::Event> events) {
      auto after_the_turn = [](const EventSender::Event& event) {
        const auto* u = event.second.get_if<EngineEvent::Update>();
        const auto* thought = u ? std::get_if<acp::AgentThoughtChunk>(&*u->update) : nullptr;
        const auto* text =
            thought ? std::get_if<acp::TextContent>(&thought->chunk.content) : nullptr;
        return text && text->text == "after the turn";
      };
      if (std::any_of(events.begin(), events.end(), after_the_turn)) {
        std::unique_lock lock(gate->mutex);
        // Bounded only so that a turn that never ends fails the test instead of hanging it.
        gate->changed.wait_for(lock, 60s, [&] { return gate->ended; });
      }
      queue.send_all(std::move(events));
    };
    return sender;
  };
}

TEST_F(ScriptedEngine, AWithdrawnPermissionIsAnsweredAsCancelledAndReported) {
  auto run = start("normal", after_the_turn_ends());
  ASSERT_TRUE(run->settle());
  run->prompt("withdraw-burst");
  std::optional<PermissionReply::Sender> reply;
  std::string asked_id;
  std::string withdrawn_id;
  Turn t = run->finish_turn([&](EngineEvent& ev) {
    if (auto* p = ev.get_if<EngineEvent::Permission>()) {
      asked_id = p->req.request_id;
      reply.emplace(std::move(p->reply));  // the person has not answered yet
    }
    if (auto* w = ev.get_if<EngineEvent::PermissionWithdrawn>()) withdrawn_id = w->request_id;
  });
  EXPECT_FALSE(asked_id.empty());
  EXPECT_EQ(withdrawn_id, asked_id);
  // The protocol's answer to a request its sender cancelled, sent once.
  EXPECT_EQ(t.text, R"(withdrawn:-32800 Request cancelled {"requestId":0})");
  ASSERT_TRUE(reply);
  std::move(*reply).send(std::string("once"));  // too late: the agent hears nothing more
  run->prompt("echo");
  EXPECT_EQ(run->finish_turn().text, "echo:echo");
  int answers = 0;
  for (const Json& m : agent_log())
    answers += m.contains("id") && m["id"] == 0 && !m.contains("method");
  EXPECT_EQ(answers, 1);
}

TEST_F(ScriptedEngine, CancelStopsASlowTurnAndIsSentWhenIdle) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->handle->send(EngineCommand::Cancel{});  // idle: still sent
  run->prompt("slow");
  Turn t = run->finish_turn([&](EngineEvent& ev) {
    if (ev.is<EngineEvent::Update>()) run->handle->send(EngineCommand::Cancel{});
  });
  ASSERT_TRUE(t.stop);
  EXPECT_EQ(debug_text(*t.stop), "Cancelled");
  auto cancels = received("session/cancel");
  ASSERT_GE(cancels.size(), 2u);
  EXPECT_EQ(support::to_compact(cancels[0]),
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"main-session"}})");
  EXPECT_FALSE(cancels[0].contains("id"));
}

// The engine's answer to a title request for `text`; none when it gave none within 30 s.
std::optional<std::optional<GeneratedTitle>> title_for(EngineRun& run, const std::string& text) {
  auto [tx, rx] = TitleReply::channel();
  run.handle->send(EngineCommand::GenerateTitle{.text = text, .reply = std::move(tx)});
  auto got = rx.recv_for(testkit::scaled(30s));
  auto* title = std::get_if<std::optional<GeneratedTitle>>(&got);
  if (title == nullptr) return std::nullopt;
  return *title;
}

TEST_F(ScriptedEngine, TitleSideSessionNeverReachesTheChat) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  EXPECT_EQ(title_for(*run, "fix the login redirect"),
            (GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));

  // The side session's commands, thought and tool call were dropped: the next events are the
  // main session's turn alone.
  Turn t = run->run_turn("hello");
  EXPECT_EQ(t.text, "echo:hello");
  EXPECT_EQ(t.events.size(), 2u);

  auto news = received("session/new");
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[1]["params"], news[0]["params"]);
  auto prompts = received("session/prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["params"]["sessionId"], "side-2");
  EXPECT_EQ(prompts[0]["params"]["prompt"][0]["text"],
            std::string(acp::kTitleInstruction) + "fix the login redirect");
}

// A title side session that asks for permission (a model acting on the message it is to name)
// must not put a card in the chat, where it would stand beside the turn's own request and outlive
// its answer: it is refused at once, and the title still comes.
TEST_F(ScriptedEngine, TitleSideSessionPermissionsNeverReachTheChat) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  EXPECT_EQ(title_for(*run, "run it, ask first"),
            (GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));

  Turn t = run->run_turn("hello");
  EXPECT_EQ(t.text, "echo:hello");
  EXPECT_EQ(t.events.size(), 2u) << "the side session's request reached the chat";
}

TEST_F(ScriptedEngine, DroppingTheHandleKillsTheAgentsWholeGroup) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->prompt("spawn");
  auto ev = run->next();  // the "working slowly" chunk: the tool process runs by now
  ASSERT_TRUE(ev && ev->is<EngineEvent::Update>());
  ASSERT_EQ(chunk_text(*ev->get_if<EngineEvent::Update>()->update), "working slowly");
  std::vector<pid_t> pids = logged_pids();
  ASSERT_EQ(pids.size(), 2u);

  run->handle.reset();
  auto end = run->next();
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->is<EngineEvent::TurnEnded>());
  EXPECT_TRUE(end->get_if<EngineEvent::TurnEnded>()->stop.is<StopKind::Error>());
  // The aborted engine itself says nothing more, not even Closed.
  EXPECT_TRUE(run->quiet_for(500ms));
  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid;
}

// The threads of the process, the test's own included.
size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// A dropped engine leaves no thread of its own behind: not its task, the connection's readers,
// the running prompt, nor the wait for a permission the chat still holds unanswered.
TEST_F(ScriptedEngine, DroppingTheHandleEndsEveryThreadOfTheEngine) {
  const size_t before = thread_count();
  auto run = start();
  ASSERT_TRUE(run->settle());
  run->prompt("permission");
  std::optional<PermissionReply::Sender> held;
  while (!held) {
    auto ev = run->next();
    ASSERT_TRUE(ev);
    if (auto* p = ev->get_if<EngineEvent::Permission>()) held = std::move(p->reply);
  }
  EXPECT_GT(thread_count(), before);
  run->handle.reset();
  EXPECT_TRUE(testkit::eventually([&] { return thread_count() == before; }))
      << thread_count() << " threads, " << before << " before the engine";
}

TEST_F(ScriptedEngine, ToolProcessesEndWithAnAgentThatDies) {
  auto run = start();
  ASSERT_TRUE(run->settle());
  // The tool process holds the agent's output open; the end is reported all the same.
  run->prompt("spawn-crash");
  std::optional<std::string> error;
  bool closed = false;
  while (!closed) {
    auto ev = run->next(10s);
    ASSERT_TRUE(ev);
    if (auto* e = ev->get_if<EngineEvent::Error>()) error = e->text;
    closed = ev->is<EngineEvent::Closed>();
  }
  EXPECT_EQ(error, "Internal error: Process exited with exit status: 3");
  std::vector<pid_t> pids = logged_pids();
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid;
}

}  // namespace
}  // namespace engine::testing
