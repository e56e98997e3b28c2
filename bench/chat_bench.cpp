// The chat's two hot paths: reading a page of history from a long conversation (against the bare
// page query on the same file, in the same run), and a fast stream of agent updates through the
// fold, the throttled writes and the event emission (per-update latency percentiles).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "chat/manager.h"
#include "chat/store.h"
#include "engine/engine_control.h"
#include "project/registry.h"
#include "support/emitter.h"

namespace {

namespace fs = std::filesystem;
using namespace chat;
using Clock = std::chrono::steady_clock;

// Makes a new folder with a unique name for each call, so runs and fixtures never share a database
// file. mkdtemp rewrites the six X characters in place, so it needs the string's own writable
// buffer, and the returned path is the name it filled in. The caller must remove the folder.
fs::path temp_dir(const char* prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  return templ;
}

// Engines that exist only as their event and command queues, and no global model.
struct FakeEngines final : manager::ChatHost {
  // Guards both vectors below, which grow together: events[i] and commands[i] belong to the i-th
  // engine spawned.
  std::mutex mutex;
  std::vector<engine::EventSender> events;
  // Nothing here reads these. Keeping each receiver holds on to the far end of the command queue
  // that the matching handle sends into.
  std::vector<support::Unbounded<engine::detail::LoopInput>::Receiver> commands;

  // Starts no process. It keeps the sender that a real engine would report through, so a benchmark
  // can play the agent by sending on it, and hands back a handle wired to a queue held here.
  engine::EngineHandle spawn_engine(const std::string&, const fs::path&,
                                    engine::EventSender tx) override {
    auto [cmd_tx, cmd_rx] = support::Unbounded<engine::detail::LoopInput>::channel();
    std::lock_guard lock(mutex);
    events.push_back(std::move(tx));
    commands.push_back(std::move(cmd_rx));
    return engine::EngineHandle(std::move(cmd_tx),
                                std::make_shared<engine::detail::EngineControl>());
  }
  std::optional<std::string> default_model() const override { return std::nullopt; }
};

// --- history pages ----------------------------------------------------------------------------

constexpr int kEntries = 100'000;

// One chat.db opened twice: through the manager under test and as a bare store for the floor
// queries. The members that the manager is opened with are declared before it, so they are also
// destroyed after it.
struct HistoryFixture {
  fs::path dir = temp_dir("gk-chat-bench-history");
  std::unique_ptr<project::Registry> registry =
      project::Registry::load(dir / "registry.json", dir / "worktrees", dir / "quick").value();
  support::Emitter app;
  support::Runtime runtime;
  FakeEngines engines;
  std::unique_ptr<manager::ChatManager> chat;
  std::unique_ptr<store::ChatDb> bare;

  HistoryFixture() {
    auto db = store::ChatDb::open(dir / "chat.db");
    if (!db) std::abort();
    (void)(*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1});
    (void)(*db)->create_conversation({.id = "D", .workspace_id = "ws2", .created_at = 1});
    (void)(*db)->connection().exec("BEGIN");
    // The inserts run inside the one transaction opened above; otherwise each of the 100,000 would
    // commit by itself. Even i gives a user entry and odd i an answer. Every tenth row goes to D,
    // and those are all even, so C ends up with 90,000 entries: 40,000 user messages and 50,000
    // answers.
    for (int i = 0; i < kEntries; ++i) {
      std::string id = "E" + std::to_string(i);
      model::Entry entry =
          i % 2 == 0
              ? model::Entry(model::UserEntry{.entry_id = id,
                                              .display = "please look at the failing test " + id,
                                              .sent = "please look at the failing test " + id,
                                              .created_at = i})
              : model::Entry(model::AssistantEntry{
                    .entry_id = id,
                    .status = model::TurnStatus::Completed,
                    .blocks = {model::TextBlock{.block_id = "text-1",
                                                .text = std::string(300, 'x')},
                               model::ToolBlock{.block_id = "tool-c",
                                                .call_id = "c",
                                                .name = "bash",
                                                .status = model::ToolStatus::Completed,
                                                .input = support::Json{{"command", "make test"}},
                                                .output = "ok"}},
                    .summary = {.collapsed = true,
                                .step_count = 1,
                                .commands_run = 1,
                                .headline = "ran 1 command"},
                    .started_at = i,
                    .ended_at = i + 1});
      // Another conversation's rows in between, as in a real store.
      (void)(*db)->insert_entry(i % 10 == 0 ? "D" : "C", entry);
    }
    (void)(*db)->connection().exec("COMMIT");
    // Closes the filling connection, so the manager opens a finished file with no other handle of
    // this fixture on it.
    db->reset();

    auto opened = manager::ChatManager::open(
        dir / "chat.db", app, runtime, *registry, engines);
    if (!opened) std::abort();
    chat = std::move(*opened);
    // A second connection to the same file, so the bare queries run against exactly the rows the
    // manager pages through.
    auto second = store::ChatDb::open(dir / "chat.db");
    if (!second) std::abort();
    bare = std::move(*second);
  }
  // Both connections are closed by hand because members are destroyed only after this body, which
  // would be after the folder is gone.
  ~HistoryFixture() {
    chat.reset();
    bare.reset();
    fs::remove_all(dir);
  }
};

// Built on the first call and then shared by all the history benchmarks, so the rows are written
// once. Each benchmark calls it before its timing loop, which keeps the filling out of the
// figures.
HistoryFixture& history() {
  static HistoryFixture fixture;
  return fixture;
}

void BM_PageNewest(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    // ws1 is the workspace of conversation C. Without a bound, the page is taken from the newest
    // end.
    auto page = h.chat->page_json("ws1", std::nullopt, 50);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageNewest)->Unit(benchmark::kMicrosecond);

void BM_PageOlder(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    // The same bound (50,000) and page size (50) as the two bare queries below, so the three
    // figures can be compared directly.
    auto page = h.chat->page_json("ws1", kEntries / 2, 50);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageOlder)->Unit(benchmark::kMicrosecond);

// The page query alone: rows stepped and their columns read, nothing parsed.
void BM_BarePageQuery(benchmark::State& state) {
  auto& h = history();
  // Prepared once, outside the loop: the floor holds binding, stepping and reading, but not
  // compiling the SQL.
  auto stmt = h.bare->connection().prepare(store::kPageBefore);
  if (!stmt) std::abort();
  for (auto _ : state) {
    (void)(*stmt)->bind({std::string("C"), int64_t{kEntries / 2}, int64_t{50}});
    size_t bytes = 0;
    // A failed step counts as false, so an error ends the page just as the last row does.
    while ((*stmt)->step().value_or(false)) {
      // The total adds an integer column's value to text lengths, so it is not a size. It exists
      // to make both columns be read and to give DoNotOptimize something to keep.
      bytes += static_cast<size_t>((*stmt)->column_int64(0));
      bytes += (*stmt)->column_text(1)->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BarePageQuery)->Unit(benchmark::kMicrosecond);

// The page query with every row read back as an entry: the floor for a page of records.
void BM_BarePageQueryAndRead(benchmark::State& state) {
  auto& h = history();
  auto stmt = h.bare->connection().prepare(store::kPageBefore);
  if (!stmt) std::abort();
  for (auto _ : state) {
    (void)(*stmt)->bind({std::string("C"), int64_t{kEntries / 2}, int64_t{50}});
    std::vector<model::Entry> entries;
    while ((*stmt)->step().value_or(false)) {
      auto entry = model::read_entry(*(*stmt)->column_text(1));
      // A row that does not parse is left out, so the page can come back shorter than the query's.
      if (entry) entries.push_back(std::move(*entry));
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_BarePageQueryAndRead)->Unit(benchmark::kMicrosecond);

// One rewrite of a long streaming answer (100 text blocks of 2 kB and 100 tool calls).
void BM_WriteLongAnswer(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count, so
  // each call makes and removes its own database, outside the timed loop.
  fs::path dir = temp_dir("gk-chat-bench-write");
  auto db = store::ChatDb::open(dir / "chat.db");
  if (!db) std::abort();
  (void)(*db)->create_conversation({.id = "C", .workspace_id = "w", .created_at = 1});
  model::AssistantEntry answer{.entry_id = "A", .status = model::TurnStatus::Streaming};
  for (int i = 0; i < 100; ++i) {
    answer.blocks.push_back(
        model::TextBlock{.block_id = "text-" + std::to_string(i), .text = std::string(2000, 'w')});
    answer.blocks.push_back(model::ToolBlock{
        .block_id = "tool-" + std::to_string(i), .call_id = std::to_string(i), .name = "bash"});
  }
  model::Entry entry = answer;
  (void)(*db)->insert_entry("C", entry);
  // The entry never changes between iterations. Each one hands over the whole answer, about
  // 200,000 characters of text plus the tool blocks, as a rewrite during streaming would.
  for (auto _ : state) benchmark::DoNotOptimize((*db)->update_entry(entry));
  db->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteLongAnswer)->Unit(benchmark::kMicrosecond);

// --- streamed updates -------------------------------------------------------------------------

// 5,000 updates a second for two seconds, nearly all text appends with a tool call now and then;
// the latency of one update is from its hand-over to the manager to its "chat:block" emission.
void BM_StreamedUpdates(benchmark::State& state) {
  constexpr int kRate = 5000;
  constexpr int kUpdates = 2 * kRate;
  constexpr int kToolEvery = 100;
  for (auto _ : state) {
    fs::path dir = temp_dir("gk-chat-bench-stream");
    auto registry =
        project::Registry::load(dir / "registry.json", dir / "worktrees", dir / "q").value();
    std::vector<Clock::time_point> emitted;
    // Room for every expected emission up front, so the callback does not reallocate in the middle
    // of the measured stream.
    emitted.reserve(kUpdates);
    std::mutex mutex;
    // Notes the time of each "chat:block" emission and ignores other events. The samples carry no
    // update id: the i-th emission is later paired with the i-th update, so the figures hold only
    // while each update causes exactly one such event, in order.
    support::Emitter app([&](std::string_view name, const support::Json&) {
      if (name != "chat:block") return;
      std::lock_guard lock(mutex);
      emitted.push_back(Clock::now());
    });
    FakeEngines engines;
    support::Runtime runtime;
    auto chat = manager::ChatManager::open(
        dir / "chat.db", app, runtime, *registry, engines);
    if (!chat) std::abort();
    (void)(*chat)->send("ws1", dir, "go", "go", {}, model::TurnOrigin::User, {}, {}, {});
    // The sender that spawn_engine stored. This relies on send() having spawned the engine before
    // it returns; at() throws if none was.
    engine::EventSender tx = engines.events.at(0);

    std::vector<Clock::time_point> sent(kUpdates);
    auto start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
      // Slots are counted from the start, not from the previous update, so a late one does not
      // push back the rest. Update 1 is due at 200 µs and update 5,000 at 1 s. The LL suffix
      // matters: the product reaches about 10^10, too large for a 32-bit int.
      auto slot = start + std::chrono::microseconds(i * 1'000'000LL / kRate);
      while (Clock::now() < slot) {
      }
      namespace acp = engine::acp;
      // Built before the send time is taken, so most of the cost of making the update stays out of
      // its latency. With kToolEvery at 100, the tool calls are updates 99, 199 and so on, 100 in
      // all, each with its own id.
      acp::SessionUpdate update =
          i % kToolEvery == kToolEvery - 1
              ? acp::SessionUpdate(
                    acp::ToolCallStarted{acp::ToolCall{.tool_call_id = "c" + std::to_string(i),
                                                       .title = "ls",
                                                       .kind = acp::ToolKind::Execute}})
              : acp::SessionUpdate(acp::AgentMessageChunk{
                    acp::ContentChunk{acp::TextContent{"some streamed words "}, std::nullopt}});
      sent[i] = Clock::now();
      tx.send({"ws1", engine::EngineEvent::Update{
                          std::make_unique<acp::SessionUpdate>(std::move(update))}});
    }
    while (true) {
      std::lock_guard lock(mutex);
      if (emitted.size() >= static_cast<size_t>(kUpdates)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // End to end: hand-over to emission, queueing behind earlier updates included. Service: from
    // the moment the update was there and the one before it done, to its emission.
    std::vector<double> latency_us;
    std::vector<double> service_us;
    auto us = [](Clock::duration d) {
      return std::chrono::duration<double, std::micro>(d).count();
    };
    for (int i = 0; i < kUpdates; ++i) {
      latency_us.push_back(us(emitted[i] - sent[i]));
      // An update can start only once it has been sent and the one before it is done. If two are
      // sent at 0 and 200 µs and emitted at 300 and 350 µs, the second has a latency of 150 µs but
      // a service time of 50 µs. The first has no predecessor, so its two figures are equal.
      auto ready = i == 0 ? sent[i] : std::max(sent[i], emitted[i - 1]);
      service_us.push_back(us(emitted[i] - ready));
    }
    // Sorting breaks the pairing by index, so it must come after both lists are complete. With
    // 10,000 samples, p50 is then the element at index 5,000 and p99 the one at 9,900.
    std::sort(latency_us.begin(), latency_us.end());
    std::sort(service_us.begin(), service_us.end());
    state.counters["p50_us"] = latency_us[latency_us.size() / 2];
    state.counters["p99_us"] = latency_us[latency_us.size() * 99 / 100];
    state.counters["max_us"] = latency_us.back();
    state.counters["service_p99_us"] = service_us[service_us.size() * 99 / 100];
    // The manager goes first, while the registry, runtime and engines it was opened with still
    // exist and before its database folder is deleted.
    chat->reset();
    fs::remove_all(dir);
  }
}
// One iteration already lasts at least the two seconds of pacing, and a further one would
// overwrite the counters. The reported time covers set-up and pacing too, so the counters are the
// result to read.
BENCHMARK(BM_StreamedUpdates)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
