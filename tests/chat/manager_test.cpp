// The chat manager with engines it cannot tell from real ones: a launcher seam hands it engines
// whose events the test sends itself (for the clock-driven write throttle and for events of
// replaced engines), and the scripted ACP agent as a real child process for the rest.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "engine/acp_engine.h"
#include "engine/engine_control.h"
#include "manager_fixture.h"
#include "testkit/processes.h"

namespace chat::manager::testing {
namespace {

namespace acp = engine::acp;
using engine::EngineEvent;
using engine::detail::LoopInput;
using model::TurnStatus;

// --- engines driven by the test ---------------------------------------------------------------

struct FakeEngine {
  // The test's ends of the two channels an engine shares with the manager: `events` is the sender
  // the manager gave the launcher, `commands` receives what the manager puts into the engine
  // handle.
  engine::EventSender events;
  support::Unbounded<LoopInput>::Receiver commands;

  // Events of all fake engines carry the same workspace id, so the id alone cannot tell a replaced
  // engine from its successor. The tests of replaced and closed engines depend on that.
  void send(EngineEvent event) { events.send({"ws1", std::move(event)}); }
  void update(acp::SessionUpdate u) {
    send(EngineEvent::Update{std::make_unique<acp::SessionUpdate>(std::move(u))});
  }
  void text(const std::string& t) {
    update(acp::AgentMessageChunk{acp::ContentChunk{acp::TextContent{t}, std::nullopt}});
  }
  // The next command the manager sent, skipping none.
  std::optional<engine::EngineCommand> command() {
    // Gives nullopt when nothing arrives within five seconds, and also when the input that arrived
    // is not an engine command. Such an input is consumed, so a second call reads the one after
    // it.
    auto got = commands.recv_for(5s);
    if (auto* input = std::get_if<LoopInput>(&got)) {
      if (auto* c = std::get_if<engine::EngineCommand>(input)) return std::move(*c);
    }
    return std::nullopt;
  }
};

// Runs the manager against engines that do nothing by themselves: a turn moves or ends only when
// the test sends the event for it, and time moves only when the test sets m_clock. m_mutex guards
// m_engines, which the launcher fills and the accessors read.
class FakeEngineChat : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    open(ChatOptions{
        .spawn_engine =
            [this](const std::string&, const std::filesystem::path&, engine::EventSender events) {
              auto [tx, rx] = support::Unbounded<LoopInput>::channel();
              std::lock_guard lock(m_mutex);
              // Held through a unique_ptr so that a FakeEngine stays at its address when the
              // vector grows. Tests keep a reference to the first engine while a second one is
              // launched.
              m_engines.push_back(std::make_unique<FakeEngine>(
                  FakeEngine{.events = std::move(events), .commands = std::move(rx)}));
              // The handle takes the sending half of the channel, so whatever the manager sends to
              // this engine can be read from `commands`. The control object is a fresh one with no
              // process behind it.
              return engine::EngineHandle(std::move(tx),
                                          std::make_shared<engine::detail::EngineControl>());
            },
        .monotonic_ms = [this] { return m_clock.load(); },
    });
  }
  // The index is the launch order, and at() throws for an engine that was not launched. The lock
  // covers the lookup only; the reference is used after it is released.
  FakeEngine& engine(size_t i) {
    std::lock_guard lock(m_mutex);
    return *m_engines.at(i);
  }
  size_t engine_count() {
    std::lock_guard lock(m_mutex);
    return m_engines.size();
  }
  // Sends `step` and waits until the manager has emitted one more "chat:block".
  void block_step(const std::function<void()>& step) {
    // Counted before the step runs. Counting afterwards could include the block the step itself
    // caused, and the wait would then hang for one more.
    size_t before = m_recorder.payloads("chat:block").size();
    step();
    wait_for("chat:block", [&](const auto& p) { return p.size() > before; });
  }
  // The blocks of the assistant entry as chat.db holds them now: read through a connection of
  // its own, since the manager's pages show a running turn from memory.
  Json stored_blocks() {
    (void)m_chat->snapshot("ws1", std::nullopt, 1);  // waits for the writes asked for so far
    auto db = store::ChatDb::open(m_dir / "chat.db");
    if (!db) return Json();
    auto conversation = (*db)->get_conversation("ws1");
    if (!conversation || !*conversation) return Json();
    auto rows = (*db)->query_entries(store::kPageNewest, {(**conversation).id, int64_t{50}});
    if (!rows) return Json();
    // Returns the blocks of the first assistant entry in the rows, so it suits conversations with
    // a single turn. A missing database, conversation or entry gives a null Json, which then fails
    // the comparison in the test.
    for (const auto& e : *rows) {
      if (const auto* a = std::get_if<model::AssistantEntry>(&e)) {
        return model::to_json(model::Entry(*a))["blocks"];
      }
    }
    return Json();
  }
  // The newest page as chat_open answers it.
  Json open_page() {
    // The page goes through its compact text and is parsed again, so tests look at the JSON as
    // text would carry it. An error is reported as a test failure and gives a null Json.
    auto page = m_chat->page_json("ws1", std::nullopt, 50);
    EXPECT_TRUE(page.has_value()) << page.error();
    return page ? Json::parse(support::to_compact(*page)) : Json();
  }
  // Raises a permission request from engine `i` and waits for its event.
  engine::PermissionReply::Receiver ask(size_t i, const std::string& request_id) {
    // The sending half travels with the request and the receiving half goes back to the caller,
    // who can then see how the manager answered. The tool call id is derived from the request id:
    // "R" gives "call-R".
    auto [tx, rx] = engine::PermissionReply::channel();
    size_t before = m_recorder.payloads("chat:permission").size();
    engine(i).send(EngineEvent::Permission{
        .req = {.request_id = request_id, .tool_call_id = "call-" + request_id, .title = "ls"},
        .reply = std::move(tx)});
    wait_for("chat:permission", [&](const auto& p) { return p.size() > before; });
    // The move has to be written out: a structured binding is not moved implicitly on return.
    return std::move(rx);
  }

  // Atomic because the manager reads it through the monotonic_ms callback while the test sets it.
  // The tests use differences only, never the starting value.
  std::atomic<int64_t> m_clock{1'000'000};
  // Guards m_engines.
  std::mutex m_mutex;
  std::vector<std::unique_ptr<FakeEngine>> m_engines;
};

// Writes at t0, +200 and +300, with appends at +100, +400 and +800. An append is written only if
// 400 ms have passed since the last write: +100 and +400 are each 100 ms after one and wait, while
// +800 is 500 ms after the write at +300.
TEST_F(FakeEngineChat, StreamedTextIsWrittenAtMostEvery400Milliseconds) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  // Lists the stored blocks in order: a text block by its text, and a block without a text field
  // by its name in angle brackets, so the tool call shows up as "<bash>".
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
  // The write caused by the tool call stores the whole entry, so the "b" held back at +100 lands
  // with it.
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>"}));
  m_clock = t0 + 300;
  block_step([&] { e.text("c"); });  // a new block is not an append either
  m_clock = t0 + 400;
  block_step([&] { e.text("d"); });  // 100 ms after that write
  // "d" has been emitted but is still missing here: the last write was the one for the new block
  // "c" at +300.
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "c"}));
  m_clock = t0 + 800;
  block_step([&] { e.text("e"); });  // 500 ms after it: written again
  // The write at +800 brings in both the "d" that was held back and the new "e".
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "cde"}));

  auto blocks = m_recorder.payloads("chat:block");
  // Six steps gave six events: the throttle limits the writes to chat.db and not what is announced
  // to the page.
  ASSERT_EQ(blocks.size(), 6u);
  // An append is announced as the block with its text left empty plus the added piece in
  // textAppend. The event that creates a block carries the full text, and its textAppend is null.
  EXPECT_EQ(support::to_compact(blocks[1]["block"]),
            R"({"type":"text","block_id":"text-1","text":""})");
  EXPECT_EQ(blocks[1]["textAppend"], "b");
  EXPECT_EQ(blocks[0]["textAppend"], nullptr);
  EXPECT_EQ(text_of(blocks[0]["block"]), "a");

  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  Json end = wait_turn_end();
  EXPECT_EQ(end["status"], "completed");
  // Ending the turn leaves the blocks as they were last written; nothing is lost or added.
  EXPECT_EQ(texts(), (Texts{"ab", "<bash>", "cde"}));
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                      TurnStatus::Completed}));
}

// The stored entry of a running turn is the streamed one: written after every kind of change
// (each far enough apart for the text throttle), it equals the entry the turn ends with.
TEST_F(FakeEngineChat, WritesDuringATurnHoldEveryKindOfChange) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  // Eight changes that cover a new text block, an append to it, a thought, a tool call, an update
  // of that tool call, and text and a tool call after it. Each must cause a "chat:block", since
  // block_step waits for one.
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
        e.update(acp::ToolCallUpdated{acp::ToolCallUpdate{
            .tool_call_id = "c1",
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
    // 500 ms is more than the 400 ms throttle, so the appends "words" and "more" are written too
    // and the stored entry is never behind the streamed one.
    m_clock += 500;
    block_step(step);
  }
  // Has to be read before the turn ends, because the point is to compare what was written while
  // streaming with the final write.
  const Json streaming = stored_blocks();
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_EQ(support::to_compact(streaming), support::to_compact(stored_blocks()));
  // The eight steps leave five blocks: "first words", the thought, tool call c1, "then more" and
  // tool call c2. Appends and the update of c1 change an existing block instead of adding one.
  EXPECT_EQ(streaming.size(), 5u) << streaming;
}

// A page read while a turn streams holds the turn's entry as it stands, not as chat.db last had
// it, and names the revision it holds, so the page applies exactly the changes announced after it.
TEST_F(FakeEngineChat, APageReadMidTurnHoldsTheRunningEntryAtItsRevision) {
  ASSERT_TRUE(send("go"));
  FakeEngine& e = engine(0);
  // Sending a message already creates two entries, the user's and the assistant's. The second is
  // the running one, at revision 0 because nothing has changed in it yet.
  Json queued = open_page();
  ASSERT_EQ(queued["entries"].size(), 2u);
  const int64_t seq = queued["entries"][1]["seq"];
  EXPECT_EQ(support::to_compact(queued["running"]),
            R"({"entrySeq":)" + std::to_string(seq) + R"(,"rev":0})");
  EXPECT_EQ(queued["entries"][1]["status"], "queued");

  // The clock stands still in this test, so only this first piece of text is written to chat.db
  // and the later appends stay in memory.
  block_step([&] { e.text("a"); });
  block_step([&] { e.text("b"); });  // within the write throttle: not in chat.db yet
  auto request = ask(0, "R");
  block_step([&] { e.text("c"); });
  Json page = open_page();
  // Four changes have been announced since the turn was queued: "a" is revision 1, "b" is 2, the
  // permission request is 3 and "c" is 4.
  EXPECT_EQ(support::to_compact(page["running"]),
            R"({"entrySeq":)" + std::to_string(seq) + R"(,"rev":4})");
  // The request is still unanswered here, but text came after it, and the entry reads as
  // streaming.
  EXPECT_EQ(page["entries"][1]["status"], "streaming");
  EXPECT_EQ(text_of(page["entries"][1]["blocks"][0]), "abc");
  // The database still has the first write only, while the page above already shows "abc". This
  // proves that the page was built from memory.
  EXPECT_EQ(text_of(stored_blocks()[0]), "a");
  std::vector<int64_t> revs;
  for (const auto& b : m_recorder.payloads("chat:block")) revs.push_back(b["rev"]);
  // Blocks and permission requests share one revision counter, so the gap at 3 is the request. A
  // page that counted blocks alone would take it for a missed change.
  EXPECT_EQ(revs, (std::vector<int64_t>{1, 2, 4}));
  ASSERT_EQ(page["pendingPermissions"].size(), 1u);
  // The page lists the request exactly as the event announced it, revision included, so a page can
  // treat both sources alike.
  EXPECT_EQ(page["pendingPermissions"][0], m_recorder.payloads("chat:permission").at(0));
  EXPECT_EQ(page["pendingPermissions"][0]["rev"], 3);
  // The struct form says the same.
  auto snapshot = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(to_json(*snapshot)["entries"], page["entries"]);
  EXPECT_EQ(to_json(*snapshot)["pendingPermissions"], page["pendingPermissions"]);

  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  wait_turn_end();
  // Once the turn is over there is no running entry, and the request that nobody answered is gone
  // from the list.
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
  // The cases run one after another on the same chat, and some of them make the manager launch
  // another engine. For that reason they address the newest engine, engine_count() - 1, and not a
  // fixed index.
  std::vector<Case> cases = {
      {"answered", [&] { m_chat->answer_permission("ws1", "R", "once"); }},
      {"cancelled from the page", [&] { m_chat->answer_permission("ws1", "R", std::nullopt); }},
      {"aborted", [&] { m_chat->abort("ws1"); }},
      {"the turn ended",
       [&] { engine(engine_count() - 1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}}); }},
      {"a new session", [&] { ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared)); }},
      {"the agent closed", [&] { engine(engine_count() - 1).send(EngineEvent::Closed{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the turn starts, so that the end of this case's turn can be told from the ends
    // of the earlier ones.
    size_t turns = m_recorder.payloads("chat:turn").size();
    ASSERT_TRUE(send("go"));
    auto reply = ask(engine_count() - 1, "R");
    Json listed = open_page()["pendingPermissions"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["requestId"], "R");
    EXPECT_EQ(listed[0]["toolCallId"], "call-R");
    EXPECT_EQ(listed[0]["title"], "ls");

    c.end();
    // Whatever ended the wait, the reply channel must deliver a value, so the agent is not left
    // hanging. An option id and nullopt both pass; a timeout does not.
    EXPECT_TRUE(std::holds_alternative<std::optional<std::string>>(reply.recv_for(5s)));
    EXPECT_TRUE(open_page()["pendingPermissions"].empty());
    // Every case leaves no turn running for the next one.
    if (m_recorder.payloads("chat:turn").size() == turns) {
      engine(engine_count() - 1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
    }
    wait_for("chat:turn", [&](const auto& p) { return p.size() > turns; });
  }
}

TEST_F(FakeEngineChat, PromptSendsOneImagePerDataUrlThenTheText) {
  // Only the first and the last yield an image. The second is not a data URL and the third has no
  // comma and so no data. The last has an empty type before its comma and is still sent.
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
  // Two images and one text, with the text in last place.
  ASSERT_EQ(inputs.size(), 3u);
  auto image = [&](size_t i) { return *inputs[i].get_if<engine::PromptInput::Image>(); };
  // The type comes from the data URL; the attachment's own mime field, "ignored" here, plays no
  // part in the prompt.
  EXPECT_EQ(image(0).mime_type, "image/png");
  EXPECT_EQ(image(0).data, "AAA");
  EXPECT_EQ(image(1).mime_type, "");
  EXPECT_EQ(image(1).data, "BBB");
  EXPECT_EQ(inputs[2].get_if<engine::PromptInput::Text>()->text, "look");
  // Every attachment is kept on the user entry.
  EXPECT_EQ(std::get<model::UserEntry>(history().at(0)).attachments, attachments);
  // A second message during a turn is refused before anything is stored: the history keeps the two
  // entries of the first message.
  EXPECT_EQ(send("again").error(), "a turn is already in progress");
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(FakeEngineChat, EventsOfAReplacedEngineAreDropped) {
  ASSERT_TRUE(send("first"));
  // This reference stays in use after the engine has been replaced, which works because the
  // fixture keeps each engine at a fixed address.
  FakeEngine& old_engine = engine(0);
  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
  // new_session launches the replacement at once, without waiting for the next message.
  ASSERT_EQ(engine_count(), 2u);
  // The cut-off turn ended as cancelled, visibly and in the store.
  Json cut = wait_turn_end();
  EXPECT_EQ(cut["status"], "cancelled");
  EXPECT_TRUE(cut["endedAt"].is_number());
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Cancelled}));

  ASSERT_TRUE(send("second"));
  // The cancelled turn has already produced a "chat:turn". The wait further down is given this
  // count so that it looks past that event.
  size_t turns_before = m_recorder.payloads("chat:turn").size();
  auto [reply_tx, reply_rx] = engine::PermissionReply::channel();
  old_engine.send(EngineEvent::Permission{.req = {.request_id = "R", .tool_call_id = "t"},
                                          .reply = std::move(reply_tx)});
  // Let through, this error would fail the second turn, and the text after it would show up as a
  // block of that turn. Both come from the old engine while the new turn is running.
  old_engine.send(EngineEvent::TurnEnded{engine::StopKind::Error{"connection lost"}});
  old_engine.text("stale");
  auto answer = reply_rx.recv_for(5s);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
  // A request from a replaced engine is answered with nullopt, so its sender is released, and it
  // is not announced to the page.
  EXPECT_EQ(std::get<std::optional<std::string>>(answer), std::nullopt);

  engine(1).text("fresh");
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  engine(1).send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  Json end = wait_event(
      "chat:turn", [](const Json&) { return true; }, 60s, turns_before);
  EXPECT_EQ(end["status"], "completed");
  auto blocks = m_recorder.payloads("chat:block");
  // Only the new engine's text was announced; "stale" would have made it two blocks.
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
  // One reset for the one new_session call; the second message causes none.
  EXPECT_EQ(m_recorder.payloads("chat:reset").size(), 1u);
}

TEST_F(FakeEngineChat, SendAfterAnEngineClosedStartsANewOne) {
  // ensure launches an engine without any message being sent, which lets the test close it before
  // there is a turn.
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  engine(0).send(EngineEvent::Closed{});
  // Events are handled in order: once this one shows, the close has been handled.
  engine(0).update(acp::AvailableCommandsUpdate{});
  wait_for("chat:commands", [](const auto& p) { return !p.empty(); });
  ASSERT_TRUE(send("hello"));
  // The closed engine is not reused: send launches a second one, and the prompt is found in that
  // engine's command channel.
  EXPECT_EQ(engine_count(), 2u);
  auto prompt = engine(1).command();
  ASSERT_TRUE(prompt && prompt->is<engine::EngineCommand::Prompt>());
}

TEST_F(FakeEngineChat, PermissionsOutsideATurnAreRefusedAndTodosAreCollected) {
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  auto [tx, rx] = engine::PermissionReply::channel();
  // ensure started an engine but no turn, so there is no entry the request could belong to. It is
  // answered with nullopt straight away.
  engine(0).send(EngineEvent::Permission{.req = {.request_id = "R"}, .reply = std::move(tx)});
  auto answer = rx.recv_for(5s);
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
  // Streaming is missing because the engine sent no content: the turn went from queued to waiting
  // for the permission and was then cut off.
  EXPECT_EQ(turn_statuses(),
            (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::AwaitingPermission,
                                     TurnStatus::Cancelled}));
  auto answer = reply_rx.recv_for(5s);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
  // Closing the chat also answers the open request with nullopt, so nothing keeps waiting on it.
  EXPECT_EQ(std::get<std::optional<std::string>>(answer), std::nullopt);
  // The engine got exactly these commands in this order up to here: the prompt and then the
  // shutdown. The refusal of the request does not appear between them, since it travels through
  // the reply channel.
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
  auto late = late_rx.recv_for(5s);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(late));
  EXPECT_EQ(std::get<std::optional<std::string>>(late), std::nullopt);
  EXPECT_TRUE(m_recorder.payloads("chat:block").empty());
  // The counts are unchanged from before the close was followed by late events: the late Completed
  // did not end the turn a second time, and the late request was refused without being announced.
  EXPECT_EQ(m_recorder.payloads("chat:turn").size(), 1u);
  EXPECT_EQ(m_recorder.payloads("chat:permission").size(), 1u);

  // The stored conversation is kept as it was, and the same id gets a fresh engine.
  auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  const auto& stored = std::get<model::AssistantEntry>(entries[1]);
  EXPECT_EQ(stored.status, TurnStatus::Cancelled);
  // The stored end time is the one that was announced, so a page that saw the event and one that
  // loads the history later agree.
  EXPECT_EQ(stored.ended_at, std::optional<int64_t>(cut["endedAt"].get<int64_t>()));
  ASSERT_TRUE(send("again"));
  ASSERT_EQ(engine_count(), 2u);
  auto next = engine(1).command();
  ASSERT_TRUE(next && next->is<engine::EngineCommand::Prompt>());
  // Two entries per message and none for the close itself, unlike new_session, which adds a notice
  // between the turns.
  EXPECT_EQ(history().size(), 4u);
}

TEST_F(FakeEngineChat, CloseWithoutAnEngineDoesNothing) {
  struct Case {
    std::string name;
    std::function<void()> before;
  };
  // Three ways to have no live engine. The cases share one chat, and each clears the recorder
  // after its preparation so that only the close under test can leave events behind.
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
    // Empties the turn channel first, so that the Empty result checked below can only mean that
    // this close reported no turn.
    while (std::holds_alternative<TurnEvent>(m_turns->try_recv())) {
    }
    m_chat->close("ws1");
    EXPECT_TRUE(m_recorder.events().empty());
    EXPECT_TRUE(std::holds_alternative<support::chan::Empty>(m_turns->try_recv()));
    EXPECT_EQ(engine_count(), engines);
  }
}

// --- the scripted agent as a real child process ----------------------------------------------

class ScriptedChat : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    m_log = m_dir / "agent.log";
    // Set before any agent is launched, because a child process gets a copy of the environment at
    // its start. Later changes in the test process would not reach it.
    setenv("SCRIPTED_AGENT_LOG", m_log.c_str(), 1);
    open(options());
  }
  void TearDown() override {
    ManagerFixture::TearDown();
    // Removed only after the base fixture has torn down, so the variable is present for as long as
    // the chat could still launch an agent.
    unsetenv("SCRIPTED_AGENT_LOG");
  }
  ChatOptions options(const std::string& mode = "normal") {
    // The mode is captured by value, since the launcher is called long after this function has
    // returned. It becomes a command line argument of the agent and selects the behaviour a test
    // needs.
    return ChatOptions{.spawn_engine = [mode](const std::string& ws,
                                              const std::filesystem::path& dir,
                                              engine::EventSender events) {
      return acp::spawn_engine(ws, dir, std::move(events),
                               acp::AgentLaunch{.program = SCRIPTED_AGENT,
                                                .args_before_folder = {"--mode=" + mode, "--cwd"}});
    }};
  }
  // The text blocks of the newest assistant entry, joined.
  std::string said() {
    std::string text;
    // The newest entry must be an assistant entry. If a notice follows the turn, std::get throws,
    // so tests whose turn ends with a notice use notices() instead.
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
  Json open_page() {
    auto page = m_chat->page_json("ws1", std::nullopt, 50);
    EXPECT_TRUE(page.has_value()) << page.error();
    return page ? Json::parse(support::to_compact(*page)) : Json();
  }
  // Reads the engine sessions through a connection of its own, so tests check what was really
  // stored. No conversation or a failed query gives an empty list.
  std::vector<model::EngineSession> sessions() {
    auto db = store::ChatDb::open(m_dir / "chat.db");
    EXPECT_TRUE(db.has_value());
    auto conversation = (*db)->get_conversation("ws1");
    if (!conversation || !*conversation) return {};
    return (*db)->list_sessions((**conversation).id).value_or(std::vector<model::EngineSession>{});
  }
  std::string agent_log() {
    // A log that does not exist yet reads as an empty string, so waiting conditions can poll this
    // from the start. Agents launched one after another in a test write to the same file.
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Json last_config() {
    auto configs = m_recorder.payloads("chat:config");
    return configs.empty() ? Json() : configs.back()["options"];
  }

  std::filesystem::path m_log;
};

TEST_F(ScriptedChat, AToolCallNestedTooDeepIsSkippedAndTheTurnGoesOn) {
  ASSERT_TRUE(send("deep"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  const auto& answer = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(answer.status, TurnStatus::Completed);
  // Only the line that could not be read is dropped. The connection stays up, and the text that
  // follows arrives as the answer's single block.
  ASSERT_EQ(answer.blocks.size(), 1u) << "the tool call line is not read";
  EXPECT_EQ(std::get<model::TextBlock>(answer.blocks[0]).text, "still here");
}

TEST_F(ScriptedChat, AMessageBecomesAStoredCompletedTurn) {
  ASSERT_TRUE(send("hi there"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                      TurnStatus::Completed}));
  auto entries = m_recorder.payloads("chat:entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["entry"]["type"], "user");
  // The recorded event still says queued although the turn is over by now: an event shows the
  // entry as it was when it was announced, and later changes come as events of their own.
  EXPECT_EQ(entries[1]["entry"]["status"], "queued");

  auto stored = history();
  ASSERT_EQ(stored.size(), 2u);
  const auto& answer = std::get<model::AssistantEntry>(stored[1]);
  EXPECT_EQ(answer.status, TurnStatus::Completed);
  ASSERT_EQ(answer.blocks.size(), 1u);
  EXPECT_EQ(std::get<model::TextBlock>(answer.blocks[0]).text, "echo:hi there");
  EXPECT_EQ(answer.summary.headline, "Responded");
  EXPECT_TRUE(answer.ended_at.has_value());

  // Sending the first message started an agent, and the session is stored with the id the agent
  // itself gave.
  auto s = sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].reason, model::SessionReason::Started);
  EXPECT_EQ(s[0].acp_session_id, "main-session");
  // The agent's commands reach the page and the snapshot.
  wait_for("chat:commands", [](const auto& p) { return !p.empty(); });
  auto page = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->commands.size(), 1u);
  EXPECT_EQ(page->commands[0].name, "init");
}

TEST_F(ScriptedChat, RefusalsAndCrashesFailTheTurnWithANotice) {
  ASSERT_TRUE(send("refuse"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  // The failure is told twice: the turn ends as failed, and a system entry gives the reason in
  // words.
  Json notice =
      wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  EXPECT_EQ(notice["entry"]["text"], "Turn failed: The agent declined to continue.");
  EXPECT_EQ(notice["entry"]["kind"], "error");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Failed);

  // Cleared so that the waits below cannot be satisfied by the failed turn and the notice of the
  // refusal.
  m_recorder.clear();
  ASSERT_TRUE(send("crash"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  notice = wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  EXPECT_TRUE(notice["entry"]["text"].get<std::string>().starts_with("Turn failed: ")) << notice;
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Failed);

  // The next message starts a new agent; its session is recorded with the same reason.
  m_recorder.clear();
  ASSERT_TRUE(send("after"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto s = sessions();
  // Three messages but two sessions: the refusal left its agent running, so the crash happened in
  // that same session, and only the message after the crash needed a new one.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].reason, model::SessionReason::Started);
  EXPECT_FALSE(s[0].active);
  EXPECT_TRUE(s[1].active);
}

TEST_F(ScriptedChat, PermissionIsAnsweredOrAbortedThroughTheChat) {
  ASSERT_TRUE(send("permission"));
  Json asked = wait_event("chat:permission", [](const Json&) { return true; });
  ASSERT_FALSE(asked["options"].empty());
  std::string option = asked["options"][0]["optionId"];
  m_chat->answer_permission("ws1", asked["requestId"], option);
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  // Streaming is listed once. The text that the agent sends after the answer does not announce it
  // again before the turn completes.
  EXPECT_EQ(turn_statuses(),
            (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                     TurnStatus::AwaitingPermission, TurnStatus::Completed}));
  // The agent reports the outcome it received as text after the tool call.
  EXPECT_NE(said().find(option), std::string::npos) << said();

  m_recorder.clear();
  ASSERT_TRUE(send("permission"));
  wait_event("chat:permission", [](const Json&) { return true; });
  m_chat->abort("ws1");
  // An abort while a request is open reaches the agent as a cancelled request. This agent then
  // finishes its turn in the normal way, so the status is completed and not cancelled.
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_NE(said().find("cancelled"), std::string::npos) << said();
}

TEST_F(ScriptedChat, AbortEndsASlowTurnCancelled) {
  ASSERT_TRUE(send("slow"));
  // Waits for the first text so that the abort hits a turn that is really under way.
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  m_chat->abort("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Cancelled);
  EXPECT_TRUE(notices().empty()) << "an agent that stopped was not restarted";
}

TEST_F(ScriptedChat, AnAgentThatNeverAnswersTheCancelIsRestartedAndTheChatSaysSo) {
  // Drops the chat that SetUp opened, since the options can only be given when a chat is opened.
  m_chat.reset();
  auto options = this->options();
  options.cancel_grace = 1500ms;
  open(std::move(options));
  ASSERT_TRUE(send("stubborn"));
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  // Taken before the first abort, so the measured time includes the whole grace period and the
  // lower bound below cannot fail by a late start.
  auto stopped = std::chrono::steady_clock::now();
  m_chat->abort("ws1");
  m_chat->abort("ws1");  // a second Stop does not move the limit
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 1500ms) << "ended before the limit";
  auto told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "The agent did not stop and was restarted. It does not remember the earlier messages "
            "of this chat.");
  // The next message goes to a fresh agent with a session of its own.
  ASSERT_TRUE(send("hello"));
  // The end of the cancelled turn is still in the recorder, so the end of this message's turn is
  // the second "chat:turn".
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
  EXPECT_EQ(open_page()["pendingPermissions"].size(), 1u);
  m_chat->answer_permission("ws1", asked["requestId"], std::string("once"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto entries = history();
  const auto& answer = std::get<model::AssistantEntry>(entries.back());
  const model::ToolBlock* tool = nullptr;
  // Keeps the last tool block found; a null pointer afterwards means that the tool call was
  // dropped.
  for (const auto& b : answer.blocks) {
    if (const auto* t = std::get_if<model::ToolBlock>(&b)) tool = t;
  }
  ASSERT_NE(tool, nullptr) << "the step is shown";
  EXPECT_EQ(tool->call_id, "odd-1");
  EXPECT_EQ(tool->status, model::ToolStatus::Completed);
  // The agent repeats the outcome it received in its text, which proves that the chosen option got
  // through to it.
  EXPECT_NE(said().find(R"("optionId":"once")"), std::string::npos) << said();
}

TEST_F(ScriptedChat, OneUnreadableOptionPlanEntryOrCostKeepsTheRest) {
  m_chat.reset();
  open(options("odd-options"));
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  wait_for("chat:config", [](const auto& p) { return !p.empty(); });
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& o : last_config()) out.push_back(o["id"]);
    return out;
  };
  // In this mode the agent offers an option that cannot be read. The two readable ones must
  // remain, in the agent's order.
  EXPECT_EQ(ids(), (std::vector<std::string>{"model", "mode"}));
  m_chat->set_config("ws1", "model", "p/b");
  // The second report follows the change. It must again lose only the unreadable option and show
  // the new value.
  wait_for("chat:config", [](const auto& p) { return p.size() >= 2; });
  EXPECT_EQ(ids(), (std::vector<std::string>{"model", "mode"}));
  EXPECT_EQ(last_config()[0]["currentValue"], "p/b");

  ASSERT_TRUE(send("odd-plan"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  Json todos = m_recorder.payloads("workspace:todos").at(0)["todos"];
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0]["content"], "first");
  EXPECT_EQ(todos[1]["content"], "last");
  auto context = m_recorder.payloads("chat:context");
  ASSERT_EQ(context.size(), 1u);
  // The token count is still reported when the cost sent along with it cannot be read.
  EXPECT_EQ(context[0]["used"], 1200);
}

TEST_F(ScriptedChat, ARequestTheAgentWithdrawsLeavesThePageAndTheOpenChat) {
  ASSERT_TRUE(send("withdraw"));
  // The request and its withdrawal use the same event name. Only the "withdrawn" field tells them
  // apart, so the two waits filter on it.
  Json asked = wait_event("chat:permission", [](const Json& p) { return !p.contains("withdrawn"); });
  Json gone = wait_event("chat:permission", [](const Json& p) { return p.contains("withdrawn"); });
  EXPECT_EQ(gone["requestId"], asked["requestId"]);
  EXPECT_EQ(gone["withdrawn"], true);
  EXPECT_TRUE(open_page()["pendingPermissions"].empty());
  // The agent got the protocol's answer for a cancelled request and finished its turn.
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  EXPECT_NE(said().find("withdrawn:-32800 Request cancelled"), std::string::npos) << said();
  auto statuses = turn_statuses();
  // Here the request comes before any content, so waiting precedes streaming, the reverse of the
  // order in the permission test above.
  EXPECT_EQ(statuses, (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::AwaitingPermission,
                                               TurnStatus::Streaming, TurnStatus::Completed}));
  // A late answer to it changes nothing.
  m_chat->answer_permission("ws1", asked["requestId"], std::string("once"));
}

TEST_F(ScriptedChat, AnAgentOfAnotherProtocolVersionFailsTheTurnWithBothVersions) {
  m_chat.reset();
  open(options("version=2"));
  // The send itself succeeds, although this agent cannot be used. The mismatch shows up later, as
  // a failed turn with a notice.
  ASSERT_TRUE(send("hello"));
  EXPECT_EQ(wait_turn_end()["status"], "failed");
  auto told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "Turn failed: The agent speaks version 2 of the Agent Client Protocol and this app "
            "speaks version 1.");
}

TEST_F(ScriptedChat, ImagesToAnAgentWithoutImageSupportAreRefusedAndNothingIsStored) {
  const std::vector<model::Attachment> image = {
      {.mime = "image/png", .url = "data:image/png;base64,AAA", .filename = "a.png"}};
  // The same image is sent in both modes, so the refusal can only come from what the agent
  // declared and not from the attachment.
  for (const std::string mode : {"no-images", "normal"}) {
    SCOPED_TRACE(mode);
    m_chat.reset();
    open(options(mode));
    ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
    // The config event shows that the agent has started and reported itself. Before that the chat
    // could not know whether images are supported.
    wait_for("chat:config", [](const auto& p) { return !p.empty(); });
    auto sent = send("images", image);
    if (mode == "no-images") {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error(),
                "This agent does not accept images (it did not declare image support): remove the "
                "images to send the message.");
      // The refusal comes before the message is stored: neither a user entry nor a queued turn is
      // left behind.
      EXPECT_TRUE(history().empty());
      // Text alone still goes.
      ASSERT_TRUE(send("hello"));
      EXPECT_EQ(wait_turn_end()["status"], "completed");
    } else {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(wait_turn_end()["status"], "completed");
      // The agent answers with the number of images it received.
      EXPECT_EQ(said(), "images:1");
    }
  }
}

TEST_F(ScriptedChat, ModelIsReappliedAtEverySessionStart) {
  m_chat.reset();
  auto options = this->options();
  options.default_model = [] { return std::optional<std::string>("p/c"); };
  open(std::move(options));
  ASSERT_TRUE(m_chat->ensure("ws1", m_folder));
  // Builds a wait condition on the newest config event. The model is expected as the first option,
  // and an empty list of events counts as not yet.
  auto model_is = [](const std::string& value) {
    return [value](const std::vector<Json>& configs) {
      return !configs.empty() && configs.back()["options"][0]["currentValue"] == value;
    };
  };
  wait_for("chat:config", model_is("p/c"));
  // The page can show the model before the agent has been told. Only the agent's own log proves
  // that the value was sent to it.
  wait_for("chat:config", [&](const std::vector<Json>&) {
    return agent_log().find(R"("value":"p/c")") != std::string::npos;
  });

  m_chat->set_config("ws1", "model", "p/b");
  Json notice =
      wait_event("chat:entry", [](const Json& p) { return p["entry"]["type"] == "system"; });
  EXPECT_EQ(notice["entry"]["text"], "Model → B");
  // Our own report and then the agent's confirmation (the agent's report of p/c may come between).
  auto confirmed = [](const std::vector<Json>& configs) {
    size_t b = 0;
    for (const auto& c : configs) b += c["options"][0]["currentValue"] == "p/b";
    return b >= 2 && configs.back()["options"][0]["currentValue"] == "p/b";
  };
  wait_for("chat:config", confirmed);
  m_chat->set_config("ws1", "model", "p/b");  // unchanged: no second notice
  // The one entry is the notice of the first change; neither the default model at the start nor
  // setting the same value again adds one.
  EXPECT_EQ(m_recorder.payloads("chat:entry").size(), 1u);

  // A new session re-applies the model the old one had, over the configured default.
  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Compacted));
  auto count = [&](const std::string& needle) {
    std::string log = agent_log();
    size_t n = 0;
    // Moves on by one character after each hit, so it counts occurrences anywhere in the log and
    // not lines.
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  // The second agent process was told the model after its own initialize.
  wait_for("chat:config", [&](const std::vector<Json>&) {
    std::string log = agent_log();
    size_t init = log.rfind(R"("method":"initialize")");
    // The count has to be checked first. With a single initialize in the log, the search would
    // start at the first agent's and find the p/b set there, and the wait would end before the
    // second agent was told.
    return count(R"("method":"initialize")") == 2 &&
           log.find(R"("value":"p/b")", init) != std::string::npos;
  });
  EXPECT_EQ(last_config()[0]["currentValue"], "p/b");
  auto entries = m_recorder.payloads("chat:entry");
  // The model notice and the compaction notice. Applying the model again in the new session is
  // silent.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["entry"]["text"], "Context compacted — new engine session (history kept).");
  auto s = sessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].reason, model::SessionReason::Started);
  EXPECT_EQ(s[1].reason, model::SessionReason::Compacted);
}

TEST_F(ScriptedChat, TitleComesFromTheAgent) {
  auto title = m_chat->generate_title("ws1", m_folder, "Fix the login redirect");
  // One request yields both a readable title and a branch name. No ensure call is needed before
  // it.
  EXPECT_EQ(title, (engine::GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}));
}

TEST_F(ScriptedChat, ARestartFailsTheInterruptedTurnAndKeepsTheHistory) {
  ASSERT_TRUE(send("hello"));
  wait_turn_end();
  m_recorder.clear();
  ASSERT_TRUE(send("slow"));
  wait_for("chat:block", [](const auto& p) { return !p.empty(); });
  open(options());  // the process ends with the turn still streaming

  auto entries = history();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(std::get<model::AssistantEntry>(entries[1]).status, TurnStatus::Completed);
  const auto& cut = std::get<model::AssistantEntry>(entries[3]);
  // A turn cut off by a restart is repaired to failed, whereas closing the chat ends it as
  // cancelled.
  EXPECT_EQ(cut.status, TurnStatus::Failed);
  EXPECT_EQ(std::get<model::TextBlock>(cut.blocks.at(0)).text, "working slowly");
  EXPECT_TRUE(cut.summary.collapsed);

  ASSERT_TRUE(send("again"));
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  auto s = sessions();
  // The first two messages shared one session, and the message after the restart opened the
  // second.
  ASSERT_EQ(s.size(), 2u);
  // The reason is Reloaded because a newly opened chat took up a conversation that already
  // existed. After a crash within the same chat it is Started.
  EXPECT_EQ(s[1].reason, model::SessionReason::Reloaded);
}

using testkit::process_gone;

// Polls 250 times with 20 ms in between, so a process gets about five seconds to disappear before
// the answer is false.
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
  // Reads the log line by line and keeps the process ids of the last matching line. The empty line
  // that getline yields at the end does not match and is harmless.
  for (std::istringstream lines(agent_log()); lines;) {
    std::string line;
    std::getline(lines, line);
    if (line.find(R"({"pids")") == 0) pids = Json::parse(line)["pids"].get<std::vector<pid_t>>();
  }
  ASSERT_EQ(pids.size(), 2u);

  m_chat->close("ws1");
  EXPECT_EQ(wait_turn_end()["status"], "cancelled");
  EXPECT_EQ(turn_statuses().back(), TurnStatus::Cancelled);
  // Both must be gone: stopping the agent alone would leave the tool process it started running.
  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "pid " << pid;

  auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  const auto& cut = std::get<model::AssistantEntry>(entries[1]);
  EXPECT_EQ(cut.status, TurnStatus::Cancelled);
  EXPECT_EQ(std::get<model::TextBlock>(cut.blocks.at(0)).text, "working slowly");
  // The agent's end after the close does not report the turn a second time.
  EXPECT_EQ(m_recorder.payloads("chat:turn").size(), 1u);
}

// --- history pages and start-up repair, without any engine -----------------------------------

class History : public ManagerFixture {
 protected:
  // A conversation of `n` system entries (seq 1..n) for ws1, written before the manager opens.
  void seed(int n, const std::vector<std::pair<std::string, std::string>>& extra_rows = {}) {
    // This connection exists only inside the function and is closed before the test opens the
    // manager on the same file.
    auto db = store::ChatDb::open(m_dir / "chat.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE((*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1}));
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE((*db)->insert_entry(
          "C",
          model::SystemEntry{.entry_id = "E" + std::to_string(i), .text = "n", .created_at = i}));
    }
    for (const auto& [id, data] : extra_rows) {
      // Written as raw SQL because the data may be text that is no valid entry at all. The status
      // column says 'streaming', which marks the row as an unfinished turn whatever its data
      // holds.
      ASSERT_TRUE((*db)->connection().run(
          "INSERT INTO entries (conversation_id, entry_id, kind, status, origin, created_at, data) "
          "VALUES ('C', ?1, 'assistant', 'streaming', 'user', 1, ?2)",
          {id, data}));
    }
  }
  std::pair<int64_t, int64_t> range(const ChatSnapshot& s) {
    // An entry is a variant, so its seq is read by visiting whichever kind it is. The page must
    // not be empty, as front() and back() are undefined then.
    auto seq = [](const model::Entry& e) { return std::visit([](auto& v) { return v.seq; }, e); };
    return {seq(s.entries.front()), seq(s.entries.back())};
  }
};

TEST_F(History, PagesOfFiftyWithHeadAndMore) {
  seed(120);
  open({});
  auto newest = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(newest.has_value()) << newest.error();
  EXPECT_EQ(newest->conversation_id, "C");
  EXPECT_EQ(newest->entries.size(), 50u);
  // The newest 50 of 120 entries start at 120 - 50 + 1 = 71, and within the page they run from old
  // to new.
  EXPECT_EQ(range(*newest), (std::pair<int64_t, int64_t>(71, 120)));
  EXPECT_EQ(newest->head_seq, 120);
  EXPECT_TRUE(newest->has_more);
  EXPECT_TRUE(newest->config.empty());

  // The bound is exclusive: asking before 21 gives 1 to 20. That is less than a full page, so
  // there is nothing older.
  auto older = m_chat->snapshot("ws1", 21, 50);
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(range(*older), (std::pair<int64_t, int64_t>(1, 20)));
  EXPECT_FALSE(older->has_more);
  // The head is the newest entry of the conversation and not of the page, so it stays 120 on older
  // pages.
  EXPECT_EQ(older->head_seq, 120);

  // Nothing lies before the first entry, which gives an empty page and no error.
  auto none = m_chat->snapshot("ws1", 1, 50);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->has_more);

  // A workspace without a conversation is answered with an empty page, too. The exact text fixes
  // the field names and their order.
  auto unknown = m_chat->snapshot("other", std::nullopt, 50);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(
      support::to_compact(to_json(*unknown)),
      R"({"conversationId":"","entries":[],"headSeq":0,"hasMore":false,"config":[],"commands":[],"pendingPermissions":[],"running":null})");
}

TEST_F(History, ExactlyFiftyHasNoMore) {
  seed(50);
  open({});
  auto page = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->entries.size(), 50u);
  // A full page does not by itself mean that there is more; here the 50 entries are the whole
  // conversation.
  EXPECT_FALSE(page->has_more);
}

TEST_F(History, RepairGoesPastRowsItCannotRead) {
  auto streaming = [](const std::string& id) {
    return R"({"type":"assistant","seq":0,"entryId":")" + id +
           R"(","engineSessionId":null,"status":"streaming","origin":"user","blocks":[{"type":"reasoning","block_id":"thought-1","text":"hm"}],"summary":{"collapsed":false,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":""},"usage":null,"startedAt":1,"endedAt":null})";
  };
  // The rows get seq 1 to 4 in the order E1, A, X, B. The damaged row lies between two repairable
  // ones, so a repair that stopped at it would leave B streaming.
  seed(1, {{"A", streaming("A")}, {"X", "{broken"}, {"B", streaming("B")}});
  open({});
  auto page = m_chat->snapshot("ws1", std::nullopt, 50);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->entries.size(), 4u);
  // Positions 1 and 3 are the entries A and B.
  for (size_t i : {1u, 3u}) {
    const auto& a = std::get<model::AssistantEntry>(page->entries[i]);
    EXPECT_EQ(a.status, TurnStatus::Failed);
    // The stored summary had no headline and a step count of 0, so this one was worked out during
    // the repair from the entry's single reasoning block.
    EXPECT_EQ(a.summary.headline, "Worked 1 step");
    EXPECT_TRUE(a.summary.collapsed);
  }
  const auto& damaged = std::get<model::SystemEntry>(page->entries[2]);
  // The seq comes from the row, since its data cannot be parsed. The damaged entry keeps its place
  // in the history as an error notice instead of vanishing or failing the whole page.
  EXPECT_EQ(damaged.seq, 3);
  EXPECT_EQ(damaged.kind, model::SystemKind::Error);
}

}  // namespace
}  // namespace chat::manager::testing
