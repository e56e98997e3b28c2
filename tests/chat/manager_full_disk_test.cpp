// The chat on a disk that fills up: chat.db on a small tmpfs of the test's own, the real SQLite
// refusing writes as a person's full disk makes it, and engines driven by the test. What the chat
// showed must be what chat.db holds once there is room again, and the person must have been told.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "fake_engine_chat.h"
#include "testkit/eventually.h"
#include "testkit/small_disk.h"

namespace chat::manager::testing {
namespace {

using model::TurnStatus;

constexpr std::string_view kUnsaved =
    "The answer could not be saved: the disk is full. It is kept while Grovekeep runs and saved "
    "once there is room.";
constexpr std::string_view kSaved = "The answer was saved.";

// A row of chat.db as another reader sees it this instant: through a read-only connection of its
// own, which needs no room.
struct StoredRow {
  int64_t seq = 0;
  std::string status;
  Json data;
};

std::vector<StoredRow> stored_rows(const std::filesystem::path& db_path, const std::string& kind) {
  sqlite3* db = nullptr;
  std::vector<StoredRow> rows;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot read " << db_path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT seq, status, data FROM entries WHERE kind = ?1 ORDER BY seq", -1,
                     &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* status = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    rows.push_back(
        {.seq = sqlite3_column_int64(stmt, 0),
         .status = status ? status : "",
         .data = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)))});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The texts of an entry's text blocks, joined.
std::string answer_text(const Json& entry) {
  std::string text;
  for (const auto& block : entry.value("blocks", Json::array())) text += text_of(block);
  return text;
}

size_t count_text(const std::vector<Json>& entries, std::string_view text) {
  return std::count_if(entries.begin(), entries.end(),
                       [&](const Json& e) { return e.value("text", "") == text; });
}

class FullDiskChat : public FakeEngineChat {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    auto disk = testkit::SmallDisk::mount(2 << 20);
    if (!disk) {
      GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                   << disk.error();
    }
    m_disk = std::move(*disk);
    m_db_path = m_disk->path() / "chat.db";
  }
  void TearDown() override {
    m_turns.reset();
    m_chat.reset();
    m_disk.reset();
    FakeEngineChat::TearDown();
  }

  // The stored rows of the kind, this instant.
  std::vector<StoredRow> stored(const std::string& kind) { return stored_rows(m_db_path, kind); }
  std::vector<Json> stored_data(const std::string& kind) {
    std::vector<Json> out;
    for (auto& row : stored(kind)) out.push_back(std::move(row.data));
    return out;
  }
  // Waits for `done` of what chat.db holds; a failure after `limit`.
  void wait_stored(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    if (!testkit::eventually(done, limit)) ADD_FAILURE() << "chat.db did not come to hold it";
  }
  // The agent answers `words` words in pieces of a hundred, each far enough from the last to be
  // written.
  std::string stream_words(FakeEngine& e, int words, const std::string& word = "word") {
    std::string all;
    for (int i = 0; i < words; i += 100) {
      std::string piece;
      for (int j = i; j < std::min(words, i + 100); ++j) piece += word + std::to_string(j) + " ";
      m_clock += 500;
      block_step([&] { e.text(piece); });
      all += piece;
    }
    return all;
  }
  std::vector<Json> page_entries() { return open_page()["entries"].get<std::vector<Json>>(); }

  std::unique_ptr<testkit::SmallDisk> m_disk;
};

// A long answer streams while the disk fills. The turn ends as it ended, the page shows the whole
// answer from memory, the person is told once (in the transcript and by the event behind the
// notice), and each way room comes back puts the whole answer into chat.db; the line that told
// of it then says it was saved (and "chat:saved" closes the notice), in chat.db and so after a
// restart too.
TEST_F(FullDiskChat, AnAnswerChatDbRefusesIsKeptShownToldOnceAndStoredOnceThereIsRoom) {
  struct Case {
    std::string name;
    std::chrono::milliseconds retry;
    // Makes room and brings the writer to try again.
    std::function<void()> room;
  };
  const std::vector<Case> cases = {
      {"on the timer", 100ms, [this] { m_disk->make_room(); }},
      {"on the next write", 1h,
       [this] {
         m_disk->make_room();
         ASSERT_TRUE(send("next"));
         FakeEngine& e = engine(engine_count() - 1);
         block_step([&] { e.text("more"); });
       }},
      {"at exit (settle)", 1h,
       [this] {
         m_disk->make_room();
         m_chat->settle();
       }},
      {"at exit (the manager's end)", 1h,
       [this] {
         m_disk->make_room();
         m_turns.reset();
         m_chat.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(m_db_path);
    std::filesystem::remove(m_db_path.string() + "-wal");
    std::filesystem::remove(m_db_path.string() + "-shm");
    {
      std::lock_guard lock(m_mutex);
      m_engines.clear();
    }
    open_fake({.kept_retry = c.retry});
    ASSERT_TRUE(send("write a long answer"));
    FakeEngine& e = engine(0);
    block_step([&] { e.text("first "); });
    (void)page();  // the first piece is in chat.db
    ASSERT_EQ(answer_text(stored_data("assistant").at(0)), "first ");

    m_disk->fill();
    const std::string answer = "first " + stream_words(e, 6000);
    e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
    EXPECT_EQ(wait_turn_end()["status"], "completed");
    EXPECT_EQ(turn_statuses(), (std::vector<TurnStatus>{TurnStatus::Queued, TurnStatus::Streaming,
                                                        TurnStatus::Completed}));
    wait_for("chat:unsaved", [](const auto& p) { return !p.empty(); });

    // The page is served from what was kept: the whole answer, ended, and the line that says why.
    std::vector<Json> entries = page_entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1]["status"], "completed");
    EXPECT_TRUE(answer_text(entries[1]) == answer) << answer_text(entries[1]).size() << " bytes";
    EXPECT_EQ(entries[2]["type"], "system");
    EXPECT_EQ(entries[2]["kind"], "error");
    EXPECT_EQ(entries[2]["text"], kUnsaved);
    EXPECT_GT(entries[2]["seq"].get<int64_t>(), entries[1]["seq"].get<int64_t>());
    // chat.db still holds the answer as of the fill.
    EXPECT_EQ(stored("assistant").at(0).status, "streaming");
    EXPECT_EQ(answer_text(stored_data("assistant").at(0)), "first ");

    // Retries while the disk stays full tell nobody anything new.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(c.retry * 5, 500ms));
    std::vector<Json> emitted;
    for (const Json& p : m_recorder.payloads("chat:entry")) emitted.push_back(p["entry"]);
    EXPECT_EQ(count_text(emitted, kUnsaved), 1u);
    auto told = m_recorder.payloads("chat:unsaved");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], Json({{"workspaceId", "ws1"}, {"text", kUnsaved}}));

    const int64_t line_seq = entries[2]["seq"];
    const std::string line_id = entries[2]["entryId"];
    c.room();
    wait_stored([&] {
      auto rows = stored("assistant");
      return !rows.empty() && rows[0].status == "completed";
    });
    StoredRow row = stored("assistant").at(0);
    EXPECT_TRUE(answer_text(row.data) == answer) << answer_text(row.data).size() << " bytes";
    EXPECT_EQ(row.data["status"], "completed");
    wait_stored([&] { return count_text(stored_data("system"), kSaved) == 1; });
    auto lines = stored("system");
    ASSERT_EQ(lines.size(), 1u);
    // The same line, under the seq the page was shown it with, now saying the answer was saved.
    EXPECT_EQ(lines[0].seq, line_seq);
    EXPECT_EQ(lines[0].data["entryId"], line_id);
    EXPECT_EQ(lines[0].data["kind"], "success");
    EXPECT_EQ(lines[0].data["keptAnswer"], nullptr);
    // The page heard it as it happened: the line replaced under its seq, and the notice's event.
    Json rewritten = wait_event("chat:entry", [&](const Json& p) {
      return p["entry"]["entryId"] == line_id && p["entry"]["text"] == kSaved;
    });
    EXPECT_EQ(rewritten["entry"]["seq"], line_seq);
    auto saved = wait_for("chat:saved", [](const auto& p) { return !p.empty(); });
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], Json({{"workspaceId", "ws1"}, {"text", kSaved}}));
    if (m_chat) {
      entries = page_entries();
      EXPECT_EQ(count_text(entries, kUnsaved), 0u);
      EXPECT_EQ(count_text(entries, kSaved), 1u);
      EXPECT_TRUE(answer_text(entries[1]) == answer);
    }
    // A restart reads the same: the whole answer, the line saying it was saved.
    open_fake({.kept_retry = c.retry});
    entries = page_entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1]["status"], "completed");
    EXPECT_TRUE(answer_text(entries[1]) == answer);
    EXPECT_EQ(count_text(entries, kUnsaved), 0u);
    EXPECT_EQ(count_text(entries, kSaved), 1u);
    EXPECT_TRUE(m_recorder.payloads("chat:unsaved").empty());
    m_turns.reset();
    m_chat.reset();
    m_recorder.clear();
  }
}

// Grovekeep closed while the disk was still full: what chat.db did not take is lost (the log
// says so), and the next start says that of the answer, in its line and in the turn's reason,
// rather than leaving a line that promises a save that can no longer come.
TEST_F(FullDiskChat, AnAnswerLostAtExitIsSaidToBeLostAfterTheRestart) {
  open_fake({.kept_retry = 1h});
  ASSERT_TRUE(send("write a long answer"));
  FakeEngine& e = engine(0);
  block_step([&] { e.text("first "); });
  (void)page();
  // Room kept back for the lines and not for the answer, which takes several times as much:
  // freed below, it lets the one into chat.db and never the other, however the writer's tries
  // fall.
  const std::filesystem::path spare = m_disk->path() / "spare";
  std::ofstream(spare) << std::string(64 * 1024, 's');
  m_disk->fill();
  (void)stream_words(e, 30000);
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  EXPECT_EQ(wait_turn_end()["status"], "completed");
  wait_for("chat:unsaved", [](const auto& p) { return !p.empty(); });
  // Room for the line alone: the next line of the chat's own takes the kept line with it into
  // chat.db, while every try of the answer is refused.
  std::filesystem::remove(spare);
  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
  ASSERT_EQ(count_text(stored_data("system"), kUnsaved), 1u);
  m_disk->fill();
  m_chat->settle();
  m_chat->close_store();
  m_turns.reset();
  m_chat.reset();
  EXPECT_EQ(stored("assistant").at(0).status, "streaming");

  m_disk->make_room();
  open_fake({.kept_retry = 1h});
  std::vector<Json> entries = page_entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1]["status"], "failed");
  EXPECT_EQ(entries[1]["endReason"],
            "The end of this answer was lost: it could not be saved before Grovekeep was closed.");
  EXPECT_EQ(answer_text(entries[1]), "first ");
  EXPECT_EQ(entries[2]["kind"], "error");
  EXPECT_EQ(entries[2]["text"],
            "The answer could not be saved before Grovekeep was closed; the end of it was lost.");
  EXPECT_EQ(entries[2]["keptAnswer"], nullptr);
  EXPECT_EQ(count_text(entries, kUnsaved), 0u);
  EXPECT_EQ(count_text(entries, kSaved), 0u);
  // Said once: a second start finds nothing left to resolve.
  open_fake({.kept_retry = 1h});
  EXPECT_EQ(page_entries(), entries);
}

// What else a full disk refuses, and what the person sees of it: a message is refused with a
// sentence naming the store (and nothing is half stored), a chat that cannot be made says so, and
// a notice of the chat's own is shown and kept until it lands, under the seq it was shown with.
TEST_F(FullDiskChat, OtherWritesChatDbRefusesAreToldOrKept) {
  open_fake({.kept_retry = 100ms});
  ASSERT_TRUE(send("hello"));
  FakeEngine& e = engine(0);
  block_step([&] { e.text("hi"); });
  e.send(EngineEvent::TurnEnded{engine::StopKind::Completed{}});
  wait_turn_end();
  (void)page();
  const size_t entries_before = m_recorder.payloads("chat:entry").size();

  m_disk->fill();
  auto refused = send("a message on a full disk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "could not save the message (chat.db): database or disk is full");
  EXPECT_EQ(m_recorder.payloads("chat:entry").size(), entries_before);
  EXPECT_EQ(open_page()["running"], nullptr);

  auto no_chat = m_chat->ensure("ws2", m_folder);
  ASSERT_FALSE(no_chat);
  EXPECT_EQ(no_chat.error().text, "could not save the chat (chat.db): database or disk is full");

  ASSERT_TRUE(m_chat->new_session("ws1", m_folder, model::SessionReason::Cleared));
  const std::string notice = "Engine restarted — new session (history kept).";
  Json shown = wait_event("chat:entry",
                          [&](const Json& p) { return p["entry"].value("text", "") == notice; });
  const int64_t seq = shown["entry"]["seq"];
  EXPECT_GT(seq, stored("assistant").back().seq);
  std::vector<Json> entries = page_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["text"], notice);
  EXPECT_EQ(entries.back()["seq"], seq);
  EXPECT_EQ(open_page()["headSeq"], seq);
  EXPECT_TRUE(stored("system").empty());

  m_disk->make_room();
  wait_stored([&] { return !stored("system").empty(); });
  ASSERT_EQ(stored("system").size(), 1u);
  EXPECT_EQ(stored("system")[0].seq, seq);
  EXPECT_EQ(stored("system")[0].data["text"], notice);
  // Nobody was told of an answer: none was lost.
  EXPECT_TRUE(m_recorder.payloads("chat:unsaved").empty());

  // With room, a message is taken again, after the notice.
  ASSERT_TRUE(send("again"));
  EXPECT_GT(stored("user").back().seq, seq);
}

}  // namespace
}  // namespace chat::manager::testing
