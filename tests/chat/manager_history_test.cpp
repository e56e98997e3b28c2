// The chat manager's pages of history and its start-up repair, on a seeded chat.db and without
// any engine.
#include "manager_fixture.h"

namespace chat::manager::testing {
namespace {

using model::TurnStatus;

class History : public ManagerFixture {
 protected:
  // A conversation of `n` system entries (seq 1..n) for ws1, written before the manager opens.
  void seed(int n, const std::vector<std::pair<std::string, std::string>>& extra_rows = {}) {
    auto db = store::ChatDb::open(m_dir / "chat.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE((*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1}));
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE((*db)->insert_entry(
          "C",
          model::SystemEntry{.entry_id = "E" + std::to_string(i), .text = "n", .created_at = i}));
    }
    for (const auto& [id, data] : extra_rows) {
      ASSERT_TRUE((*db)->connection().run(
          "INSERT INTO entries (conversation_id, entry_id, kind, status, origin, created_at, data) "
          "VALUES ('C', ?1, 'assistant', 'streaming', 'user', 1, ?2)",
          {id, data}));
    }
  }
  std::pair<int64_t, int64_t> range(const Json& page) {
    return {page["entries"].front()["seq"], page["entries"].back()["seq"]};
  }
};

TEST_F(History, PagesOfFiftyWithHeadAndMore) {
  seed(120);
  open({});
  Json newest = page();
  EXPECT_EQ(newest["conversationId"], "C");
  EXPECT_EQ(newest["entries"].size(), 50u);
  EXPECT_EQ(range(newest), (std::pair<int64_t, int64_t>(71, 120)));
  EXPECT_EQ(newest["headSeq"], 120);
  EXPECT_EQ(newest["hasMore"], true);
  EXPECT_TRUE(newest["config"].empty());

  Json older = page(21);
  EXPECT_EQ(range(older), (std::pair<int64_t, int64_t>(1, 20)));
  EXPECT_EQ(older["hasMore"], false);
  EXPECT_EQ(older["headSeq"], 120);

  Json none = page(1);
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_EQ(none["hasMore"], false);

  Json unknown = page(std::nullopt, 50, "other");
  EXPECT_EQ(
      support::to_compact(unknown),
      R"({"conversationId":"","entries":[],"headSeq":0,"hasMore":false,"config":[],"commands":[],"pendingPermissions":[],"running":null})");
}

// An older page says whether still older entries remain, from the one row it reads past the page.
TEST_F(History, OlderPagesSayWhetherOlderEntriesRemain) {
  seed(120);
  open({});
  struct Case {
    int64_t before_seq;
    std::pair<int64_t, int64_t> range;
    bool more;
  };
  const std::vector<Case> cases = {
      {71, {21, 70}, true},
      {52, {2, 51}, true},
      {51, {1, 50}, false},
      {21, {1, 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before_seq);
    Json older = page(c.before_seq);
    ASSERT_EQ(older["entries"].size(), static_cast<size_t>(c.range.second - c.range.first + 1));
    EXPECT_EQ(range(older), c.range);
    EXPECT_EQ(older["hasMore"], c.more);
  }
}

TEST_F(History, ExactlyFiftyHasNoMore) {
  seed(50);
  open({});
  Json newest = page();
  EXPECT_EQ(newest["entries"].size(), 50u);
  EXPECT_EQ(newest["hasMore"], false);
}

TEST_F(History, RepairGoesPastRowsItCannotRead) {
  auto streaming = [](const std::string& id) {
    return R"({"type":"assistant","seq":0,"entryId":")" + id +
           R"(","engineSessionId":null,"status":"streaming","origin":"user","blocks":[{"type":"reasoning","block_id":"thought-1","text":"hm"}],"summary":{"collapsed":false,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":""},"usage":null,"startedAt":1,"endedAt":null})";
  };
  seed(1, {{"A", streaming("A")}, {"X", "{broken"}, {"B", streaming("B")}});
  open({});
  auto entries = history();
  ASSERT_EQ(entries.size(), 4u);
  for (size_t i : {1u, 3u}) {
    const auto& a = std::get<model::AssistantEntry>(entries[i]);
    EXPECT_EQ(a.status, TurnStatus::Failed);
    EXPECT_EQ(a.summary.headline, "Worked 1 step");
    EXPECT_TRUE(a.summary.collapsed);
  }
  const auto& damaged = std::get<model::SystemEntry>(entries[2]);
  EXPECT_EQ(damaged.seq, 3);
  EXPECT_EQ(damaged.kind, model::SystemKind::Error);
}

// A turn the last run left unfinished is failed at the next start, and so is every tool call
// it left pending or running: nothing runs them any more. Finished calls keep their status, and a
// finished turn is not touched, whatever its calls say.
TEST_F(History, RepairEndsTheUnfinishedToolCallsOfAnInterruptedTurn) {
  using model::ToolStatus;
  struct Case {
    TurnStatus turn;
    TurnStatus repaired;
    std::vector<std::pair<ToolStatus, ToolStatus>> tools;  // as stored, then as read back
  };
  const std::vector<Case> cases{
      {TurnStatus::AwaitingPermission,
       TurnStatus::Failed,
       {{ToolStatus::Completed, ToolStatus::Completed},
        {ToolStatus::Failed, ToolStatus::Failed},
        {ToolStatus::Pending, ToolStatus::Failed}}},
      {TurnStatus::Streaming, TurnStatus::Failed, {{ToolStatus::Running, ToolStatus::Failed}}},
      {TurnStatus::Queued, TurnStatus::Failed, {{ToolStatus::Pending, ToolStatus::Failed}}},
      {TurnStatus::Completed, TurnStatus::Completed, {{ToolStatus::Running, ToolStatus::Running}}},
  };
  {
    auto db = store::ChatDb::open(m_dir / "chat.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE((*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1}));
    for (size_t i = 0; i < cases.size(); ++i) {
      std::vector<model::Block> blocks;
      for (size_t t = 0; t < cases[i].tools.size(); ++t) {
        std::string call = "c" + std::to_string(i) + "-" + std::to_string(t);
        blocks.push_back(model::ToolBlock{.block_id = "tool-" + call,
                                          .call_id = call,
                                          .name = "bash",
                                          .status = cases[i].tools[t].first,
                                          .started_at = 5});
      }
      auto seq = (*db)->insert_entry("C", model::AssistantEntry{.entry_id = "A" + std::to_string(i),
                                                                .status = cases[i].turn,
                                                                .blocks = std::move(blocks),
                                                                .started_at = 1});
      ASSERT_TRUE(seq.has_value()) << seq.error();
    }
  }
  open({});
  auto entries = history();
  ASSERT_EQ(entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("a turn stored " + std::string(model::to_text(cases[i].turn)));
    const auto& a = std::get<model::AssistantEntry>(entries[i]);
    EXPECT_EQ(a.status, cases[i].repaired);
    ASSERT_EQ(a.blocks.size(), cases[i].tools.size());
    for (size_t t = 0; t < a.blocks.size(); ++t) {
      const auto& tool = std::get<model::ToolBlock>(a.blocks[t]);
      EXPECT_EQ(tool.status, cases[i].tools[t].second)
          << "a call stored " << model::to_text(cases[i].tools[t].first);
      EXPECT_EQ(tool.started_at, 5);
      EXPECT_EQ(tool.ended_at, std::nullopt);
    }
  }
}

// A line an earlier run left saying an answer was not saved says, at the next start, what became
// of the answer as chat.db holds it: saved when its end is there (the line's own rewrite was what
// did not land before the exit), lost when it is not, and the lost turn says so too. A line of
// another kind, or of a store written before lines named their answer, is left as it stands.
TEST_F(History, TheStartSaysWhatBecameOfAnAnswerALineLeftUnsaved) {
  const std::string unsaved =
      "The answer could not be saved: the disk is full. It is kept while Grovekeep runs and saved "
      "once there is room.";
  struct Case {
    std::string name;
    std::optional<TurnStatus> answer;  // as stored; none: no such row
    bool linked = true;                // the line names its answer
    std::string kind;                  // the line as read after the start
    std::string text;
    Json reason;                       // the turn's, after the start
  };
  const std::vector<Case> cases{
      {"its end in chat.db", TurnStatus::Completed, true, "success", "The answer was saved.",
       nullptr},
      {"its end lost", TurnStatus::Streaming, true, "error",
       "The answer could not be saved before Grovekeep was closed; the end of it was lost.",
       "The end of this answer was lost: it could not be saved before Grovekeep was closed."},
      {"its row gone", std::nullopt, true, "error",
       "The answer could not be saved before Grovekeep was closed; the end of it was lost.",
       nullptr},
      {"an older line naming none", TurnStatus::Streaming, false, "error", unsaved, nullptr},
  };
  {
    auto db = store::ChatDb::open(m_dir / "chat.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE((*db)->create_conversation({.id = "C", .workspace_id = "ws1", .created_at = 1}));
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string answer = "A" + std::to_string(i);
      if (cases[i].answer) {
        ASSERT_TRUE((*db)->insert_entry(
            "C", model::AssistantEntry{.entry_id = answer,
                                       .status = *cases[i].answer,
                                       .blocks = {model::TextBlock{.block_id = "t", .text = "x"}},
                                       .started_at = 1}));
      }
      ASSERT_TRUE((*db)->insert_entry(
          "C", model::SystemEntry{.entry_id = "L" + std::to_string(i),
                                  .kind = model::SystemKind::Error,
                                  .text = unsaved,
                                  .created_at = 2,
                                  .kept_answer = cases[i].linked ? std::optional(answer)
                                                                 : std::nullopt}));
    }
  }
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    open({});
    const Json entries = page()["entries"];
    size_t at = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.answer) {
        const Json& turn = entries.at(at++);
        EXPECT_EQ(turn["endReason"], c.reason);
        EXPECT_EQ(turn["status"], model::is_final(*c.answer) ? "completed" : "failed");
      }
      const Json& line = entries.at(at++);
      EXPECT_EQ(line["kind"], c.kind);
      EXPECT_EQ(line["text"], c.text);
      EXPECT_EQ(line["keptAnswer"], nullptr);
    }
  }
}

}  // namespace
}  // namespace chat::manager::testing
