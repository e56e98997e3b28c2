// The chat manager with engines it cannot tell from real ones: a launcher seam hands it engines
// whose events the test sends itself, for the clock-driven write throttle, pages read mid-turn
// and events of replaced or closed engines. The scripted ACP agent as a real child process is in
// manager_agent_test.cpp.
#include <fstream>

#include "fake_engine_chat.h"

namespace chat::manager::testing {
namespace {

using model::TurnStatus;

TEST_F(FakeEngineChat, StreamedTextIsWrittenAtMostEvery400Milliseconds) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& b : stored_blocks())
      out.push_back(b.value("text", "<" + b.value("name", "") + ">"));
    return out;
  };
  using Texts = std::vector<std::string>;
  int64_t t0 = m_clock;

  block_step([&] { e.text("a"); });  // the first write of the turn
  EXPECT_EQ(texts(), Texts{"a"});
  m_clock = t0 + 100;
  block_step([&] { e.text("b"); });  // appended 100 ms later: emitted, not written
  EXPECT_EQ(texts(), Texts{"a"});
  m_clock = t0 + 200;
  block_step([&] {
    e.update(acp::ToolCallStarted{
        acp::ToolCall{.tool_call_id = "c1", .title = "ls", .kind = acp::ToolKind::Execute}});
  });  // not an append: written at once
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>"}));
  m_clock = t0 + 300;
  block_step([&] { e.text("c"); });  // a new block is not an append either
  m_clock = t0 + 400;
  block_step([&] { e.text("d"); });  // 100 ms after that write
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "c"}));
  m_clock = t0 + 800;
  block_step([&] { e.text("e"); });  // 500 ms after it: written again
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "cde"}));

  auto blocks = m_recorder.payloads("chat:block");
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(support::to_compact(blocks[1]["block"]),
            R"({"type":"text","block_id":"text-1","text":""})");
  EXPECT_EQ(blocks[1]["textAppend"], "b");
  EXPECT_EQ(blocks[0]["textAppend"], nullptr);
  EXPECT_EQ(text_of(blocks[0]["block"]), "a");

  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  Json end = wait_turn_end();
  EXPECT_EQ(end["status"], "completed");
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "cde"}));
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                      TurnStatus::Completed}));
}

// The stored entry of a running turn is the streamed one: written after every kind of change
// (each far enough apart for the text throttle), it equals the entry the turn ends with.
TEST_F(FakeEngineChat, WritesDuringATurnHoldEveryKindOfChange) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  const std::vector<std::function<void()>> steps = {
      [&] { e.text("first "); },
      [&] { e.text("words"); },
      [&] {
        e.update(acp::AgentThoughtChunk{acp::ContentChunk{acp::TextContent{"hmm"}, std::nullopt}});
      },
      [&] {
        e.update(acp::ToolCallStarted{
            acp::ToolCall{.tool_call_id = "c1", .title = "ls", .kind = acp::ToolKind::Execute}});
      },
      [&] {
        e.update(
            acp::ToolCallUpdated{acp::ToolCallUpdate{.tool_call_id = "c1",
                                                     .status = acp::ToolCallStatus::Completed,
                                                     .raw_output = Json{{"output", "a.txt\n"}}}});
      },
      [&] { e.text("then "); },
      [&] { e.text("more"); },
      [&] {
        e.update(acp::ToolCallStarted{
            acp::ToolCall{.tool_call_id = "c2", .title = "cat", .kind = acp::ToolKind::Read}});
      },
  };
  for (const auto& step : steps) {
    m_clock += 500;
    block_step(step);
  }
  const Json streaming = stored_blocks();
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_EQ(support::to_compact(streaming), support::to_compact(stored_blocks()));
  EXPECT_EQ(streaming.size(), 5u) << streaming;
}

// The process ends without running destructors, so settle() is all that stands between a turn's
// last events and chat.db: what it settled is there at once, to a connection of its own.
TEST_F(FakeEngineChat, SettleLeavesChatDbHoldingWhatTheTurnHas) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  const std::string words(200'000, 'w');
  block_step([&] { e.text("a"); });    // the turn's first write
  block_step([&] { e.text(words); });  // within the write throttle: not asked to be written
  m_chat->settle();
  Json running = stored_entry_now();
  // Compared by length: a failure would otherwise print the whole answer.
  EXPECT_EQ(running["status"], "streaming");
  EXPECT_EQ(text_of(running["blocks"][0]).size(), 1 + words.size());

  // The end is sent and not waited for: settle() handles it.
  e.text("b");
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  m_chat->settle();
  Json ended = stored_entry_now();
  EXPECT_EQ(ended["status"], "completed");
  EXPECT_EQ(text_of(ended["blocks"][0]).size(), 2 + words.size());
}

// Grovekeep closed during a turn: the exit writes the turn as it stands with the reason it ends
// and closes chat.db, so that nothing but chat.db is left; the next start sets the turn failed
// (its unfinished tool too) and keeps that reason. A crash (chat.db and its journal as the
// process left them mid-turn) is repaired as before, with no reason of its own.
TEST_F(FakeEngineChat, ATurnCutByAQuitSaysSoAfterTheRestartAndLeavesOnlyChatDb) {
  const std::filesystem::path crashed = m_dir / "crashed";
  std::filesystem::create_directories(crashed);
  const std::vector<std::string> journal = {"-wal", "-shm"};
  auto with = [&](const std::string& suffix) {
    return std::filesystem::path(m_db_path.string() + suffix);
  };
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  block_step([&] { e.text("looking "); });
  m_clock += 500;
  block_step([&] {
    e.update(acp::ToolCallStarted{acp::ToolCall{.tool_call_id = "c1",
                                                .title = "ls",
                                                .kind = acp::ToolKind::Execute,
                                                .status = acp::ToolCallStatus::InProgress}});
  });
  (void)page();  // what was asked to be written is in chat.db
  // The files as a process killed this instant leaves them.
  for (const std::string& suffix : {std::string(), journal[0], journal[1]}) {
    if (std::filesystem::exists(with(suffix)))
      std::filesystem::copy_file(with(suffix), crashed / ("chat.db" + suffix));
  }
  ASSERT_TRUE(std::filesystem::exists(with("-wal")));

  m_chat->settle();
  m_chat->close_store();
  for (const std::string& suffix : journal) {
    EXPECT_FALSE(std::filesystem::exists(with(suffix))) << suffix << " left beside chat.db";
  }
  // Nothing is written after the close, not even what the agent still sends.
  e.text("more");
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  m_turns.reset();
  m_chat.reset();
  for (const std::string& suffix : journal) EXPECT_FALSE(std::filesystem::exists(with(suffix)));

  struct Case {
    std::string name;
    std::function<void()> files;  // puts chat.db as the process left it
    Json reason;
  };
  const std::vector<Case> cases = {
      {"a quit", [] {}, "Grovekeep was closed while this turn ran."},
      {"a crash",
       [&] {
         m_turns.reset();
         m_chat.reset();
         for (const std::string& suffix : {std::string(), journal[0], journal[1]}) {
           std::filesystem::remove(with(suffix));
           if (std::filesystem::exists(crashed / ("chat.db" + suffix)))
             std::filesystem::copy_file(crashed / ("chat.db" + suffix), with(suffix));
         }
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.files();
    open_fake();
    const Json entries = open_page()["entries"];
    ASSERT_EQ(entries.size(), 2u);
    const Json& cut = entries[1];
    EXPECT_EQ(cut["status"], "failed");
    EXPECT_EQ(cut["endReason"], c.reason);
    EXPECT_EQ(text_of(cut["blocks"][0]), "looking ");
    ASSERT_EQ(cut["blocks"].size(), 2u);
    EXPECT_EQ(cut["blocks"][1]["status"], "failed");
  }
}

// A page read while a turn streams holds the turn's entry as it stands, not as chat.db last had
// it, and names the revision it holds, so the page applies exactly the changes announced after it.
TEST_F(FakeEngineChat, APageReadMidTurnHoldsTheRunningEntryAtItsRevision) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  Json queued = open_page();
  ASSERT_EQ(queued["entries"].size(), 2u);
  const int64_t seq = queued["entries"][1]["seq"];
  EXPECT_EQ(support::to_compact(queued["running"]),
            R"({"entrySeq":)" + std::to_string(seq) + R"(,"rev":0})");
  EXPECT_EQ(queued["entries"][1]["status"], "queued");

  block_step([&] { e.text("a"); });
  block_step([&] { e.text("b"); });  // within the write throttle: not in chat.db yet
  auto request = ask(0, "R");
  block_step([&] { e.text("c"); });
  Json page = open_page();
  EXPECT_EQ(support::to_compact(page["running"]),
            R"({"entrySeq":)" + std::to_string(seq) + R"(,"rev":4})");
  EXPECT_EQ(page["entries"][1]["status"], "streaming");
  EXPECT_EQ(text_of(page["entries"][1]["blocks"][0]), "abc");
  EXPECT_EQ(text_of(stored_blocks()[0]), "a");
  std::vector<int64_t> revs;
  for (const auto& b : m_recorder.payloads("chat:block")) revs.push_back(b["rev"]);
  EXPECT_EQ(revs, (std::vector<int64_t>{1, 2, 4}));
  ASSERT_EQ(page["pendingPermissions"].size(), 1u);
  EXPECT_EQ(page["pendingPermissions"][0], m_recorder.payloads("chat:permission").at(0));
  EXPECT_EQ(page["pendingPermissions"][0]["rev"], 3);

  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  wait_turn_end();
  Json ended = open_page();
  EXPECT_EQ(ended["running"], nullptr);
  EXPECT_EQ(ended["entries"][1]["status"], "completed");
  EXPECT_EQ(text_of(ended["entries"][1]["blocks"][0]), "abc");
  EXPECT_TRUE(ended["pendingPermissions"].empty());
}

// chat_open lists the requests the agent still waits on, so a page that was elsewhere when one
// came can answer it; one answered, cancelled or ended meanwhile is not listed.
TEST_F(FakeEngineChat, AnOpenPageListsOnlyTheRequestsStillWaiting) {
  struct Case {
    std::string name;
    std::function<void()> end;
  };
  std::vector<Case> cases = {
      {"answered", [&] { m_chat->answer_permission("ws1", "R", "once"); }},
      {"cancelled from the page", [&] { m_chat->answer_permission("ws1", "R", std::nullopt); }},
      {"aborted", [&] { m_chat->abort("ws1"); }},
      {"the turn ended",
       [&] {
         engine(engine_count() - 1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
       }},
      {"a new session",
       [&] { ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared)); }},
      {"the agent closed", [&] { engine(engine_count() - 1).send(EngineEvent::Closed{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t turns = m_recorder.payloads("chat:turn").size();
    ASSERT_TRUE(send("go"));
    auto reply = ask(engine_count() - 1, "R");
    Json listed = open_page()["pendingPermissions"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["requestId"], "R");
    EXPECT_EQ(listed[0]["toolCallId"], "call-R");
    EXPECT_EQ(listed[0]["title"], "ls");

    c.end();
    EXPECT_TRUE(std::holds_alternative<std::optional<std::string>>(reply.recv_for(testkit::scaled(5s))));
    EXPECT_TRUE(open_page()["pendingPermissions"].empty());
    // Every case leaves no turn running for the next one.
    if (m_recorder.payloads("chat:turn").size() == turns) {
      engine(engine_count() - 1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
    }
    wait_for("chat:turn", [&](const auto& p) { return p.size() > turns; });
  }
}

// The workspace waits on the person only while a request is open: answering (or cancelling) the
// last one puts the turn back to streaming at once, so the workspace reads as working again while
// the agent goes on, not as waiting until the turn ends.
TEST_F(FakeEngineChat, TheLastAnsweredRequestPutsTheTurnBackToStreaming) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> answers{
      {"allowed", std::string("once")}, {"cancelled from the page", std::nullopt}};
  for (const auto& [name, option] : answers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(send("go"));
    FakeEngine& e = engine(engine_count() - 1);
    block_step([&] { e.text("a"); });
    auto first = ask(engine_count() - 1, "R1");
    auto second = ask(engine_count() - 1, "R2");
    m_chat->answer_permission("ws1", "R1", std::string("once"));
    EXPECT_TRUE(std::holds_alternative<std::optional<std::string>>(first.recv_for(testkit::scaled(5s))));
    m_chat->answer_permission("ws1", "R2", option);
    EXPECT_TRUE(std::holds_alternative<std::optional<std::string>>(second.recv_for(testkit::scaled(5s))));
    e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
    EXPECT_EQ(turn_statuses(),
              (std::vector<TurnStatus>{
                  TurnStatus::Queued, TurnStatus::Streaming, TurnStatus::AwaitingPermission,
                  TurnStatus::AwaitingPermission, TurnStatus::Streaming, TurnStatus::Completed}));
    wait_turn_end();
    m_recorder.clear();
  }
}

TEST_F(FakeEngineChat, PromptSendsOneImagePerDataUrlThenTheText) {
  std::vector<model::Attachment> attachments = {
      {.mime = "ignored", .url = "data:image/png;base64,AAA"},
      {.mime = "x", .url = "https://example.invalid/a.png"},
      {.mime = "x", .url = "data:image/gif"},
      {.mime = "x", .url = "data:,BBB"},
  };
  ASSERT_TRUE(send("look", attachments));
  auto prompt = engine(0).command();
  ASSERT_TRUE(prompt && prompt->is<engine::EngineCommand::Prompt>());
  const auto& inputs = prompt->get_if<engine::EngineCommand::Prompt>()->inputs;
  ASSERT_EQ(inputs.size(), 3u);
  auto image = [&](size_t i) { return *inputs[i].get_if<engine::PromptInput::Image>(); };
  EXPECT_EQ(image(0).mime_type, "image/png");
  EXPECT_EQ(image(0).data, "AAA");
  EXPECT_EQ(image(1).mime_type, "");
  EXPECT_EQ(image(1).data, "BBB");
  EXPECT_EQ(inputs[2].get_if<engine::PromptInput::Text>()->text, "look");
  // Every attachment is kept on the user entry.
  EXPECT_EQ(std::get<model::UserEntry>(history().at(0)).attachments, attachments);
  EXPECT_EQ(send("again").error().text, "a turn is already in progress");
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(FakeEngineChat, EventsOfAReplacedEngineAreDropped) {
  ASSERT_TRUE(send("first"));
  FakeEngine& old_engine = engine(0);
  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
  ASSERT_EQ(engine_count(), 2u);
  // The cut-off turn ended as cancelled, visibly and in the store.
  Json cut = wait_turn_end();
  EXPECT_EQ(cut["status"], "cancelled");
  EXPECT_TRUE(cut["endedAt"].is_number());
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Cancelled}));

  ASSERT_TRUE(send("second"));
  size_t turns_before = m_recorder.payloads("chat:turn").size();
  auto [reply_tx, reply_rx] = engine::PermissionReply::channel();
  old_engine.send(EngineEvent::Permission{.req = {.request_id = "R", .tool_call_id = "t"},
                                          .reply = std::move(reply_tx)});
  old_engine.send(EngineEvent::TurnEnded{engine::StopKind::Error{"connection lost"}});
  old_engine.text("stale");
  auto answer = reply_rx.recv_for(testkit::scaled(5s));
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
  EXPECT_EQ(std::get<std::optional<std::string>>(answer), std::nullopt);

  engine(1).text("fresh");
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  engine(1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  Json end = wait_event(
      "chat:turn", [](const Json&) { return true; }, 60s, turns_before);
  EXPECT_EQ(end["status"], "completed");
  auto blocks = m_recorder.payloads("chat:block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(text_of(blocks[0]["block"]), "fresh");
  EXPECT_TRUE(m_recorder.payloads("chat:permission").empty());

  auto entries = history();
  ASSERT_EQ(entries.size(), 5u);  // user, cancelled turn, notice, user, completed turn
  EXPECT_EQ(std::get<model::AssistantEntry>(entries[1]).status, TurnStatus::Cancelled);
  EXPECT_TRUE(std::get<model::AssistantEntry>(entries[1]).ended_at.has_value());
  EXPECT_EQ(std::get<model::SystemEntry>(entries[2]).text,
            "Engine restarted — new session (history kept).");
  EXPECT_EQ(std::get<model::AssistantEntry>(entries[4]).status, TurnStatus::Completed);
  EXPECT_EQ(m_recorder.payloads("chat:reset").size(), 1u);
}

// The model option as an agent offers it: current first, then the choices as value and name.
// The model option as the agent declares it.
acp::SessionConfigOption model_option(std::vector<std::pair<std::string, std::string>> choices) {
  std::vector<acp::ConfigSelectOption> offered;
  for (auto& [value, name] : choices) offered.push_back({.value = value, .name = name});
  return acp::SessionConfigOption{.id = "model",
                                  .name = "Model",
                                  .category = "model",
                                  .current_value = choices.at(0).first,
                                  .options = std::move(offered)};
}

TEST_F(FakeEngineChat, AStoredModelTheAgentNoLongerOffersIsSaidOnceAndKeptForItsReturn) {
  // The workspace's model was chosen under an agent that offered it.
  std::ofstream(m_dir / "registry.json")
      << R"({"projects":[],"workspaces":[{"id":"ws1","project_id":"__quick__","kind":"QuickChat",)"
      << R"("path":")" << m_folder.string() << R"(","model":"old/gone"}]})";
  m_registry =
      project::Registry::load(m_dir / "registry.json", m_dir / "worktrees", m_dir / "quick-chats")
          .value();
  open_fake();
  ASSERT_EQ(m_registry->workspace_model("ws1"), "old/gone");
  auto notices = [&] {
    std::vector<std::string> texts;
    for (const Json& p : m_recorder.payloads("chat:entry")) {
      if (p["entry"]["type"] == "system") texts.push_back(p["entry"]["text"]);
    }
    return texts;
  };
  // Events are handled in order: once the command list after the close shows, the close is handled.
  auto close = [&](size_t i) {
    size_t before = m_recorder.payloads("chat:commands").size();
    engine(i).send(EngineEvent::Closed{});
    engine(i).update(acp::AvailableCommandsUpdate{});
    wait_for("chat:commands", [&](const auto& p) { return p.size() > before; });
  };
  auto ready = [&](size_t i, acp::SessionConfigOption option) {
    size_t before = m_recorder.payloads("chat:config").size();
    engine(i).send(EngineEvent::SessionReady{.session_id = "s" + std::to_string(i),
                                             .config_options = {std::move(option)}});
    wait_for("chat:config", [&](const auto& p) { return p.size() > before; });
  };

  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  ready(0, model_option({{"new/a", "New A"}, {"new/b", "New B"}}));
  const std::string said =
      "The model old/gone is no longer offered by the agent; this session uses New A.";
  wait_for("chat:entry", [](const auto& p) { return !p.empty(); });
  EXPECT_EQ(notices(), std::vector<std::string>{said});
  EXPECT_EQ(history().size(), 1u) << "the notice is stored in the transcript";
  // A SetConfig would be queued before the "chat:config" it precedes.
  EXPECT_FALSE(std::holds_alternative<LoopInput>(engine(0).commands.recv_for(50ms)))
      << "nothing to change the agent's model to";
  EXPECT_EQ(m_registry->workspace_model("ws1"), "old/gone");

  // The next agent of this run still lacks it: said already.
  close(0);
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  ASSERT_EQ(engine_count(), 2u);
  ready(1, model_option({{"new/a", "New A"}}));
  EXPECT_EQ(notices(), std::vector<std::string>{said});

  // One that offers it again takes it.
  close(1);
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  ASSERT_EQ(engine_count(), 3u);
  ready(2, model_option({{"new/a", "New A"}, {"old/gone", "Old"}}));
  auto set = engine(2).command();
  ASSERT_TRUE(set && set->is<engine::EngineCommand::SetConfig>());
  EXPECT_EQ(set->get_if<engine::EngineCommand::SetConfig>()->value, "old/gone");
  EXPECT_EQ(notices(), std::vector<std::string>{said});
}

TEST_F(FakeEngineChat, SendAfterAnEngineClosedStartsANewOne) {
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  engine(0).send(EngineEvent::Closed{});
  // Events are handled in order: once this one shows, the close has been handled.
  engine(0).update(acp::AvailableCommandsUpdate{});
  wait_for("chat:commands", [](const auto& p) { return !p.empty(); });
  ASSERT_TRUE(send("hello"));
  EXPECT_EQ(engine_count(), 2u);
  auto prompt = engine(1).command();
  ASSERT_TRUE(prompt && prompt->is<engine::EngineCommand::Prompt>());
}

TEST_F(FakeEngineChat, PermissionsOutsideATurnAreRefusedAndTodosAreCollected) {
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  auto [tx, rx] = engine::PermissionReply::channel();
  engine(0).send(EngineEvent::Permission{.req = {.request_id = "R"}, .reply = std::move(tx)});
  auto answer = rx.recv_for(testkit::scaled(5s));
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
  EXPECT_EQ(std::get<std::optional<std::string>>(answer), std::nullopt);

  ASSERT_TRUE(send("plan"));
  engine(0).update(acp::ToolCallStarted{acp::ToolCall{
      .tool_call_id = "t1",
      .title = "todowrite",
      .raw_input = Json::parse(
          R"({"todos":[{"content":"a"},7,{"content":"b","status":"done","priority":"high"}]})")}});
  engine(0).update(acp::Plan{{{.content = "p", .priority = "low", .status = "in_progress"}}});
  auto todos = wait_for("workspace:todos", [](const auto& p) { return p.size() == 2; });
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(
      support::to_compact(todos[0]["todos"]),
      R"([{"content":"a","status":"pending","priority":"medium"},{"content":"","status":"pending","priority":"medium"},{"content":"b","status":"done","priority":"high"}])");
  EXPECT_EQ(support::to_compact(todos[1]["todos"]),
            R"([{"content":"p","status":"in_progress","priority":"low"}])");
}

TEST_F(FakeEngineChat, CloseEndsTheTurnCancelledAndDropsTheEnginesLaterEvents) {
  ASSERT_TRUE(send("go"));
  FakeEngine& closed = engine(0);
  auto [reply_tx, reply_rx] = engine::PermissionReply::channel();
  closed.send(EngineEvent::Permission{.req = {.request_id = "R", .tool_call_id = "t"},
                                      .reply = std::move(reply_tx)});
  wait_for("chat:permission", [](const auto& p) { return !p.empty(); });

  m_chat->close("ws1");
  Json cut = wait_turn_end();
  EXPECT_EQ(cut["status"], "cancelled");
  EXPECT_TRUE(cut["endedAt"].is_number());
  EXPECT_EQ(turn_statuses(),
            (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::AwaitingPermission,
                                     TurnStatus::Cancelled}));
  auto answer = reply_rx.recv_for(testkit::scaled(5s));
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
  EXPECT_EQ(std::get<std::optional<std::string>>(answer), std::nullopt);
  auto prompt = closed.command();
  ASSERT_TRUE(prompt && prompt->is<engine::EngineCommand::Prompt>());
  auto shutdown = closed.command();
  ASSERT_TRUE(shutdown && shutdown->is<engine::EngineCommand::Shutdown>());

  // What the closed engine still says is dropped; the refused permission request after it shows
  // that everything before it has been handled.
  closed.text("stale");
  closed.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  auto [late_tx, late_rx] = engine::PermissionReply::channel();
  closed.send(EngineEvent::Permission{.req = {.request_id = "L"}, .reply = std::move(late_tx)});
  auto late = late_rx.recv_for(testkit::scaled(5s));
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(late));
  EXPECT_EQ(std::get<std::optional<std::string>>(late), std::nullopt);
  EXPECT_TRUE(m_recorder.payloads("chat:block").empty());
  EXPECT_EQ(m_recorder.payloads("chat:turn").size(), 1u);
  EXPECT_EQ(m_recorder.payloads("chat:permission").size(), 1u);

  // The stored conversation is kept as it was, and the same id gets a fresh engine.
  auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  const auto& stored = std::get<model::AssistantEntry>(entries[1]);
  EXPECT_EQ(stored.status, TurnStatus::Cancelled);
  EXPECT_EQ(stored.ended_at, std::optional<int64_t>(cut["endedAt"].get<int64_t>()));
  ASSERT_TRUE(send("again"));
  ASSERT_EQ(engine_count(), 2u);
  auto next = engine(1).command();
  ASSERT_TRUE(next && next->is<engine::EngineCommand::Prompt>());
  EXPECT_EQ(history().size(), 4u);
}

TEST_F(FakeEngineChat, CloseWithoutAnEngineDoesNothing) {
  struct Case {
    std::string name;
    std::function<void()> before;
  };
  std::vector<Case> cases = {
      {"never opened", [] {}},
      {"engine ended by itself",
       [&] {
         ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
         engine(engine_count() - 1).send(EngineEvent::Closed{});
         // Handled in order: once the commands show, the engine's end has been handled.
         engine(engine_count() - 1).update(acp::AvailableCommandsUpdate{});
         wait_for("chat:commands", [](const auto& p) { return !p.empty(); });
         m_recorder.clear();
       }},
      {"closed already",
       [&] {
         ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
         m_chat->close("ws1");
         m_recorder.clear();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    size_t engines = engine_count();
    while (std::holds_alternative<TurnEvent>(m_turns->try_recv())) {
    }
    m_chat->close("ws1");
    EXPECT_TRUE(m_recorder.events().empty());
    EXPECT_TRUE(std::holds_alternative<support::chan::Empty>(m_turns->try_recv()));
    EXPECT_EQ(engine_count(), engines);
  }
}

}  // namespace
}  // namespace chat::manager::testing
