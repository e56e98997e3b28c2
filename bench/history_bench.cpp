// A page of history from a long chat, as chat_open and chat_history answer it (the page's JSON
// text, as the bridge sends it), beside the bare page query on the same file in the same run (the
// rows stepped and their columns read, nothing parsed): goal <= 1.5x.
//
// Usage: history_bench [--runs=N]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "chat/manager.h"
#include "chat/store.h"
#include "core_data.h"
#include "engine/engine_control.h"
#include "project/registry.h"
#include "support/emitter.h"

namespace {

using namespace bench;
using namespace chat;

constexpr int kEntries = 100'000;
constexpr int64_t kPage = 50;

// Engines that exist only as their queues (a page needs none running), and no global model.
struct NoEngines final : manager::ChatHost {
  engine::EngineHandle spawn_engine(const std::string&, const fs::path&,
                                    engine::EventSender) override {
    auto [tx, rx] = support::Unbounded<engine::detail::LoopInput>::channel();
    return engine::EngineHandle(std::move(tx), std::make_shared<engine::detail::EngineControl>());
  }
  std::optional<std::string> default_model() const override { return std::nullopt; }
};

double time_us(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);

  const fs::path dir = temp_dir("gk-history-bench");
  {
    auto db = store::ChatDb::open(dir / "chat.db");
    if (!db) die(db.error().text);
    (void)(*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1});
    (void)(*db)->create_conversation({.id = "D", .workspace_id = "ws2", .created_at = 1});
    (void)(*db)->connection().exec("BEGIN");
    // Another conversation's rows in between, as in a real store.
    for (int i = 0; i < kEntries; ++i)
      (void)(*db)->insert_entry(i % 10 == 0 ? "D" : "C", sample_entry(i));
    (void)(*db)->connection().exec("COMMIT");
  }
  auto registry =
      project::Registry::load(dir / "registry.json", dir / "worktrees", dir / "quick").value();
  support::Emitter app;
  support::Runtime runtime;
  NoEngines engines;
  auto chat = manager::ChatManager::open(dir / "chat.db", app, runtime, *registry, engines);
  if (!chat) die(chat.error().text);
  // chat_open opens the workspace first; its pages are those of an open workspace.
  if (auto opened = (*chat)->ensure("ws1", dir); !opened) die(opened.error().text);
  auto bare_db = store::ChatDb::open(dir / "chat.db");
  if (!bare_db) die(bare_db.error().text);
  auto bare = (*bare_db)->connection().prepare(store::kPageBefore);
  auto bare_newest = (*bare_db)->connection().prepare(store::kPageNewest);
  if (!bare || !bare_newest) die("cannot prepare the page query");

  auto step_all = [](store::Statement& stmt) {
    size_t bytes = 0;
    while (stmt.step().value_or(false)) {
      bytes += static_cast<size_t>(stmt.column_int64(0));
      bytes += stmt.column_text(1)->size();
    }
    return bytes;
  };
  struct Row {
    const char* what;
    std::optional<int64_t> before;
    std::function<void()> bare_query;
  };
  const int64_t middle = kEntries / 2;
  const std::vector<Row> rows = {
      {"chat_open page (newest 50 of 100,000)", std::nullopt,
       [&] {
         (void)(*bare_newest)->bind({std::string("C"), kPage});
         volatile size_t sink = step_all(**bare_newest);
         (void)sink;
       }},
      {"chat_history page (50 below the middle)", middle,
       [&] {
         (void)(*bare)->bind({std::string("C"), middle, kPage});
         volatile size_t sink = step_all(**bare);
         (void)sink;
       }},
  };
  for (const Row& row : rows) {
    size_t bytes = 0;
    auto page = [&] {
      auto json = (*chat)->page_json("ws1", row.before, kPage);
      if (!json) die(json.error().text);
      bytes = support::to_compact(*json).size();
    };
    // The first read of a page reads its rows strictly; shown apart from the pages after it.
    const double first_us = time_us(page);
    std::vector<double> figure, floor;
    for (int i = 0; i < runs; ++i) {
      figure.push_back(time_us(page));
      floor.push_back(time_us(row.bare_query));
    }
    std::printf("%s: %zu bytes; first read %.1f us\n", row.what, bytes, first_us);
    report(std::string(row.what) + " (median)", median(figure), "us", median(floor),
           "bare page query", "<= 1.5x");
  }
  chat->reset();
  bare_db->reset();
  fs::remove_all(dir);
  return 0;
}
