// The chat manager with engines it cannot tell from real ones: a launcher seam hands it engines
// whose events the test sends itself.
#pragma once

#include "engine/engine_control.h"
#include "manager_fixture.h"

namespace chat::manager::testing {

namespace acp = engine::acp;
using engine::EngineEvent;
using engine::detail::LoopInput;

// --- engines driven by the test ---------------------------------------------------------------

struct FakeEngine {
  engine::EventSender events;
  support::Unbounded<LoopInput>::Receiver commands;

  void send(EngineEvent event) { events.send({"ws1", std::move(event)}); }
  void update(acp::SessionUpdate u) {
    send(EngineEvent::Update{std::make_unique<acp::SessionUpdate>(std::move(u))});
  }
  void text(const std::string& t) {
    update(acp::AgentMessageChunk{acp::ContentChunk{acp::TextContent{t}, std::nullopt}});
  }
  // The next command the manager sent, skipping none.
  std::optional<engine::EngineCommand> command() {
    auto got = commands.recv_for(testkit::scaled(5s));
    if (auto* input = std::get_if<LoopInput>(&got)) {
      if (auto* c = std::get_if<engine::EngineCommand>(input)) return std::move(*c);
    }
    return std::nullopt;
  }
};

class FakeEngineChat : public ManagerFixture, public ChatHost {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    open_fake();
  }
  // Opens the manager with engines of the test's and the test's monotonic clock.
  void open_fake(ChatOptions options = {}) {
    m_host = this;
    options.monotonic_ms = [this] { return m_clock.load(); };
    open(std::move(options));
  }
  // The chat's engines are the test's, and no global model is configured.
  engine::EngineHandle spawn_engine(const std::string&, const std::filesystem::path&,
                                    engine::EventSender events) override {
    auto [tx, rx] = support::Unbounded<LoopInput>::channel();
    std::lock_guard lock(m_mutex);
    m_engines.push_back(std::make_unique<FakeEngine>(
        FakeEngine{.events = std::move(events), .commands = std::move(rx)}));
    return engine::EngineHandle(std::move(tx), std::make_shared<engine::detail::EngineControl>());
  }
  std::optional<std::string> default_model() const override { return std::nullopt; }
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
    size_t before = m_recorder.payloads("chat:block").size();
    step();
    wait_for("chat:block", [&](const auto& p) { return p.size() > before; });
  }
  // The blocks of the assistant entry as chat.db holds them now: read through a connection of
  // its own, since the manager's pages show a running turn from memory.
  Json stored_blocks() {
    (void)page(std::nullopt, 1);  // waits for the writes asked for so far
    return stored_entry_now()["blocks"];
  }
  // The assistant entry as chat.db holds it this instant, with no wait for the writer.
  Json stored_entry_now() {
    auto db = store::ChatDb::open(m_db_path);
    if (!db) return Json();
    auto conversation = (*db)->get_conversation("ws1");
    if (!conversation || !*conversation) return Json();
    auto rows = (*db)->query_entries(store::kPageNewest, {(**conversation).id, int64_t{50}});
    if (!rows) return Json();
    for (const auto& e : *rows) {
      if (const auto* a = std::get_if<model::AssistantEntry>(&e)) {
        return model::to_json(model::Entry(*a));
      }
    }
    return Json();
  }
  // Raises a permission request from engine `i` and waits for its event.
  engine::PermissionReply::Receiver ask(size_t i, const std::string& request_id) {
    auto [tx, rx] = engine::PermissionReply::channel();
    size_t before = m_recorder.payloads("chat:permission").size();
    engine(i).send(EngineEvent::Permission{
        .req = {.request_id = request_id, .tool_call_id = "call-" + request_id, .title = "ls"},
        .reply = std::move(tx)});
    wait_for("chat:permission", [&](const auto& p) { return p.size() > before; });
    return std::move(rx);
  }

  std::atomic<int64_t> m_clock{1'000'000};
  std::mutex m_mutex;
  std::vector<std::unique_ptr<FakeEngine>> m_engines;
};

}  // namespace chat::manager::testing
