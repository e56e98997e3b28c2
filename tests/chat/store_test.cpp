// chat.db against real SQLite files in a temporary folder.
#include "chat/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "chat/store_errors.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace chat::store {
namespace {

namespace fs = std::filesystem;
using namespace chat::model;

// The folder is new for the fixture's SetUp and is removed with all its contents in TearDown, so a
// test may leave any files in it.
fs::path temp_dir() { return testkit::make_temp_dir("gk-chat-store"); }

// A second, plain connection for looking at and damaging rows behind the store's back.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) { sqlite3_open(path.c_str(), &m_db); }
  ~RawDb() { sqlite3_close(m_db); }
  // This returns void because gtest's ASSERT macros leave the function with a bare return. That
  // return ends only exec, so a failed statement marks the test as failed while the test body goes
  // on.
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  // The first column of every row, NULL as "NULL".
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    // EXPECT is used because column returns a value and ASSERT would not compile here. If the SQL
    // does not prepare, stmt stays null, the step does not yield a row, and the caller compares
    // against an empty vector.
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite converts the value to text, so integer columns compare as strings such as "7". The
      // pointer holds only until the next step or finalize, which is why the text is copied into
      // out at once.
      const auto* text = sqlite3_column_text(stmt, 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Every test starts from its own database with two conversations, C1 in ws1 and C2 in ws2, and no
// entries. The tests rely on that: they spell out seqs that count from 1.
class ChatStore : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = temp_dir();
    m_path = m_dir / "chat.db";
    auto db = ChatDb::open(m_path);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_db without
    // checking it. TearDown still runs.
    ASSERT_TRUE(db.has_value()) << db.error();
    m_db = std::move(*db);
    ASSERT_TRUE(m_db->create_conversation({.id = "C1", .workspace_id = "ws1", .created_at = 10}));
    ASSERT_TRUE(m_db->create_conversation({.id = "C2", .workspace_id = "ws2", .created_at = 10}));
  }
  void TearDown() override {
    // The store's connection is closed before its folder is deleted. A RawDb is a local of the
    // test body, so it is already closed by now.
    m_db.reset();
    fs::remove_all(m_dir);
  }

  // Gives back the seq of the new row, or -1 after marking the test as failed. Tests that expect a
  // refusal call insert_entry themselves, since this helper counts any error as a failure.
  int64_t insert(const std::string& conversation, const Entry& entry) {
    auto seq = m_db->insert_entry(conversation, entry);
    EXPECT_TRUE(seq.has_value()) << seq.error();
    return seq.value_or(-1);
  }
  // The created_at of 7 is relied on elsewhere: it lies below the conversations' own 10, and tests
  // look for "7" in created_at and updated_at.
  static SystemEntry notice(const std::string& id, const std::string& text = "t") {
    return SystemEntry{.entry_id = id, .kind = SystemKind::Info, .text = text, .created_at = 7};
  }
  std::vector<int64_t> seqs(const std::vector<Entry>& entries) {
    std::vector<int64_t> out;
    // The generic lambda works for every kind of entry as long as each alternative of Entry has a
    // seq member of its own.
    for (const auto& e : entries) out.push_back(std::visit([](auto& v) { return v.seq; }, e));
    return out;
  }

  fs::path m_dir;
  fs::path m_path;
  std::unique_ptr<ChatDb> m_db;
};

TEST_F(ChatStore, OpensWithTheSchemaPrivateAndReopensUnchanged) {
  // The length pins the schema text to the character, so even a change of whitespace in kSchema
  // fails here and the number has to be changed with it.
  EXPECT_EQ(std::strlen(kSchema), 1399u);
  struct stat st {};
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
  // for the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  insert("C1", notice("E1"));
  RawDb raw(m_path);
  // The stored version is spoiled on purpose. Reopening has to put it back to 1, while the entry
  // and both conversations must survive that same open.
  raw.exec("UPDATE meta SET value = '0'");
  // WAL mode is recorded in the database file itself, so this second connection reports what the
  // store set.
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  m_db.reset();
  auto again = ChatDb::open(m_path);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(raw.column("SELECT key || '=' || value FROM meta"),
            std::vector<std::string>{"schema_version=1"});
  EXPECT_EQ(raw.column("SELECT entry_id FROM entries"), std::vector<std::string>{"E1"});
  EXPECT_EQ(raw.column("SELECT id FROM conversations ORDER BY id"),
            (std::vector<std::string>{"C1", "C2"}));
}

TEST_F(ChatStore, OpenFailsWithTheDatabaseTextNamingTheFile) {
  struct Case {
    fs::path path;
    std::optional<std::string> bytes;  // what the file holds; none: no file
    std::string sqlite_says;
  };
  const std::vector<Case> cases = {
      {m_dir / "missing-folder" / "chat.db", std::nullopt, "unable to open database file"},
      {m_dir / "other.db", std::string(8192, 'x'), "file is not a database"},
  };
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store tries to open it.
    if (c.bytes) std::ofstream(c.path, std::ios::binary) << *c.bytes;
    auto db = ChatDb::open(c.path);
    ASSERT_FALSE(db.has_value()) << c.path;
    EXPECT_EQ(db.error().text,
              "could not open the chat history (" + c.path.string() + "): " + c.sqlite_says);
    // What it could not open is left as it was.
    if (c.bytes) EXPECT_TRUE(testkit::read_text(c.path) == *c.bytes) << c.path;
  }
}

TEST_F(ChatStore, InsertsWithColumnsByKindAndRefusesBrokenReferences) {
  UserEntry user{
      .entry_id = "U", .display = "d", .sent = "s", .origin = TurnOrigin::Slash, .created_at = 11};
  AssistantEntry assistant{.entry_id = "A",
                           .status = TurnStatus::Streaming,
                           .origin = TurnOrigin::Autofix,
                           .started_at = 12};
  // One seq counter serves all conversations: C1 gets 1, C2 gets 2, and C1 goes on with 3.
  EXPECT_EQ(insert("C1", user), 1);
  EXPECT_EQ(insert("C2", assistant), 2);
  EXPECT_EQ(insert("C1", notice("S")), 3);
  RawDb raw(m_path);
  // In SQL, joining NULL with || makes the whole result NULL, so IFNULL keeps rows without a
  // status or origin readable. A user row has no status, and a system row has neither.
  EXPECT_EQ(raw.column("SELECT kind || '|' || IFNULL(status, 'NULL') || '|' || "
                       "IFNULL(origin, 'NULL') || '|' || created_at FROM entries ORDER BY seq"),
            (std::vector<std::string>{"user|NULL|slash|11", "assistant|streaming|autofix|12",
                                      "system|NULL|NULL|7"}));
  // updated_at takes the time of the last entry inserted, not the largest one. C1 got entries at
  // 11 and then 7 and ends at 7, below its own created_at of 10. C2 ends at the assistant's
  // started_at, 12.
  EXPECT_EQ(raw.column("SELECT updated_at FROM conversations ORDER BY id"),
            (std::vector<std::string>{"7", "12"}));

  auto orphan = m_db->insert_entry("nope", notice("X"));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().text, "FOREIGN KEY constraint failed");
  auto twice = m_db->insert_entry("C1", notice("S"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text, "UNIQUE constraint failed: entries.entry_id");
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM entries"), std::vector<std::string>{"3"});

  // seq is never reused, even after rows were removed by hand.
  raw.exec("DELETE FROM entries WHERE seq = 3");
  // The highest remaining seq is 2, so a counter based on the rows would hand out 3 again. The
  // result 4 also shows that the two refused inserts above used up no number.
  EXPECT_EQ(insert("C1", notice("T")), 4);
}

TEST_F(ChatStore, ATurnIsStoredWholeOrNotAtAll) {
  insert("C1", notice("TAKEN"));
  UserEntry user{.entry_id = "U", .display = "d", .sent = "s", .created_at = 1};
  // The assistant entry reuses an id that is already stored, so the turn fails because of its
  // second half, with a user entry that would have been accepted alone.
  AssistantEntry dup{.entry_id = "TAKEN", .started_at = 1};
  auto failed = m_db->insert_turn("C1", user, dup);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "UNIQUE constraint failed: entries.entry_id");
  RawDb raw(m_path);
  // The absence of "U" is the point: the user row must not outlive the failed assistant row. The
  // same user entry can therefore be stored again below.
  EXPECT_EQ(raw.column("SELECT entry_id FROM entries"), std::vector<std::string>{"TAKEN"});

  AssistantEntry assistant{.entry_id = "A", .started_at = 1};
  auto stored = m_db->insert_turn("C1", user, assistant);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // The user entry comes first in the pair and in seq order. TAKEN holds 1, so the failed attempt
  // has left no gap before 2.
  EXPECT_EQ(stored->first, 2);
  EXPECT_EQ(stored->second, 3);
}

TEST_F(ChatStore, UpdateRewritesStatusAndDataButNotCreation) {
  AssistantEntry a{.entry_id = "A", .status = TurnStatus::Streaming, .started_at = 50};
  // The seq is copied back into the entry because the last check compares the whole entry with the
  // one read from the row.
  a.seq = insert("C1", a);
  a.status = TurnStatus::Failed;
  a.blocks = {TextBlock{.block_id = "text-1", .text = "partial"}};
  a.started_at = 99;  // never rewritten into created_at
  ASSERT_TRUE(m_db->update_entry(a));
  // Updating an entry that has no row counts as success and adds nothing: the queries below still
  // find exactly one row.
  EXPECT_TRUE(m_db->update_entry(AssistantEntry{.entry_id = "unknown"}));

  RawDb raw(m_path);
  // Only the column keeps the first time, 50. The comparison at the end of the test shows that the
  // stored data does carry the new started_at of 99.
  EXPECT_EQ(raw.column("SELECT status || '|' || created_at FROM entries"),
            std::vector<std::string>{"failed|50"});
  auto page = m_db->query_entries(kPageNewest, {std::string("C1"), int64_t{10}});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(std::get<AssistantEntry>((*page)[0]), a);
}

TEST_F(ChatStore, PagesComeBackOldestFirstWithTheRowSeq) {
  // C1 holds the seqs 1, 5 and 9.
  for (int i = 1; i <= 9; ++i) {
    insert(i % 4 == 1 ? "C1" : "C2", notice("E" + std::to_string(i)));
  }
  // The bound values follow the query's own order: conversation, then limit. With a limit of 2 the
  // newest rows 9 and 5 are picked and then returned in ascending order, leaving out 1.
  auto newest = m_db->query_entries(kPageNewest, {std::string("C1"), int64_t{2}});
  ASSERT_TRUE(newest.has_value()) << newest.error();
  EXPECT_EQ(seqs(*newest), (std::vector<int64_t>{5, 9}));
  // This query takes a seq between the conversation and the limit, and the bound is exclusive:
  // before 5 leaves just 1, even with room for ten rows.
  auto older = m_db->query_entries(kPageBefore, {std::string("C1"), int64_t{5}, int64_t{10}});
  ASSERT_TRUE(older.has_value()) << older.error();
  EXPECT_EQ(seqs(*older), (std::vector<int64_t>{1}));
  EXPECT_EQ(m_db->head_seq("C1").value(), 9);
  // A conversation without entries, even one that does not exist, has head 0 and not an error.
  EXPECT_EQ(m_db->head_seq("none").value(), 0);
}

// Rows written by hand (or by an older writer): each shows as a notice in its place carrying the
// reader's sentence, and the rest of the page still reads.
TEST_F(ChatStore, UnreadableRowsKeepTheirPlaceAsErrorNotices) {
  // The outer object is level 1 and the brackets add 129 more. The text before the first bracket
  // is 82 characters, so column 209 is the 127th bracket, which opens level 128. Nesting of 127
  // levels still reads.
  std::string deep =
      R"({"type":"system","seq":1,"entryId":"D","kind":"info","text":"t","createdAt":1,"x":)" +
      std::string(129, '[') + std::string(129, ']') + "}";
  struct Case {
    std::string name;
    std::string data;
    std::optional<std::string> error;  // none: reads
  };
  // Columns in the messages count from 1: the unknown tag ends at character 14 of its text, and
  // the bad key starts at character 2. Errors about a field's type or absence carry no position.
  // Changing a data string can therefore change the expected sentence.
  std::vector<Case> cases = {
      {"tag last",
       R"({"seq":3,"entryId":"E","kind":"info","text":"t","createdAt":5,"type":"system"})",
       std::nullopt},
      {"fractional seq",
       R"({"type":"system","seq":1.0,"entryId":"E","kind":"info","text":"t","createdAt":5})",
       "invalid type: floating point `1.0`, expected i64"},
      {"unknown tag", R"({"type":"note"})",
       "unknown variant `note`, expected one of `user`, `assistant`, `system` at line 1 column 14"},
      {"missing field has no position",
       R"({"type":"assistant","seq":1,"entryId":"E","status":"queued","origin":"user","blocks":[],"startedAt":1})",
       "missing field `summary`"},
      {"130 levels deep", deep, "recursion limit exceeded at line 1 column 209"},
      {"not JSON", "{oops", "key must be a string at line 1 column 2"},
  };
  // Valid rows go in first because the store writes only well-formed data; the raw connection then
  // replaces the data of each. The database is fresh, so case i sits at seq i + 1.
  for (size_t i = 0; i < cases.size(); ++i) insert("C1", notice("E" + std::to_string(i)));
  RawDb raw(m_path);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string quoted;
    // A single quote inside an SQL string literal is written twice, so a case containing one would
    // still make a valid statement.
    for (char c : cases[i].data) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    raw.exec("UPDATE entries SET data = '" + quoted + "' WHERE seq = " + std::to_string(i + 1));
  }
  auto page = m_db->query_entries(kPageNewest, {std::string("C1"), int64_t{50}});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Even the damaged assistant row must come back as a system entry, since the notice replaces
    // the entry whatever its type was.
    const auto* entry = std::get_if<SystemEntry>(&(*page)[i]);
    ASSERT_NE(entry, nullptr) << cases[i].name;
    // The row's seq wins over the one in the data: the "tag last" case says 3 but sits in row 1.
    EXPECT_EQ(entry->seq, int64_t(i + 1)) << cases[i].name;
    if (!cases[i].error) {
      EXPECT_EQ(entry->kind, SystemKind::Info) << cases[i].name;
      continue;
    }
    EXPECT_EQ(entry->kind, SystemKind::Error) << cases[i].name;
    EXPECT_EQ(entry->text, "This entry could not be read: " + *cases[i].error) << cases[i].name;
  }
}

// The page as sent: every entry in the writer's form with its row's seq, the same bytes as the
// entries read back and written anew, whether a row is read for the first time or again, written
// by this store, by an older writer, damaged, or changed behind the store's back since.
TEST_F(ChatStore, PageTextsAreTheWritersFormOfEveryRowEveryTime) {
  insert("C1",
         UserEntry{.entry_id = "U", .display = "hi \"there\"", .sent = "hi", .created_at = 3});
  // The texts hold a quote, a line break, a tab and a non-ASCII letter, so the comparison also
  // covers escaping, and the tool block adds nested JSON.
  AssistantEntry answer{.entry_id = "A",
                        .status = TurnStatus::Completed,
                        .blocks = {TextBlock{.block_id = "text-1", .text = "caf\u00e9\n\tdone"},
                                   ToolBlock{.block_id = "tool-1",
                                             .call_id = "1",
                                             .name = "bash",
                                             .input = Json{{"command", "ls"}}}},
                        .started_at = 4};
  answer.seq = insert("C1", answer);
  insert("C1", notice("older"));
  insert("C1", notice("damaged"));
  insert("C1", notice("edited"));
  RawDb raw(m_path);
  // This row is readable but has its tag last, unlike the form the store writes. Passing the
  // stored bytes through unchanged would therefore not match the expected page.
  raw.exec(
      R"(UPDATE entries SET data = '{"seq":3,"entryId":"older","kind":"info","text":"t","createdAt":7,"type":"system"}' WHERE seq = 3)");
  raw.exec("UPDATE entries SET data = '{oops' WHERE seq = 4");

  // Builds the expected page from query_entries and to_json_text, then compares it byte for byte
  // with append_entry_texts. Its ASSERT leaves only the lambda, so later calls still run; the
  // label passed in tells which read went wrong.
  auto expect_page = [&](const std::string& when) {
    auto entries = m_db->query_entries(kPageNewest, {std::string("C1"), int64_t{50}});
    std::string text;
    auto rows = m_db->append_entry_texts(text, kPageNewest, {std::string("C1"), int64_t{50}}, 50);
    ASSERT_TRUE(entries.has_value() && rows.has_value()) << when;
    EXPECT_EQ(rows->seqs, (std::vector<int64_t>{1, 2, 3, 4, 5})) << when;
    EXPECT_FALSE(rows->more) << when;
    std::string want = "[";
    for (size_t i = 0; i < entries->size(); ++i) {
      if (i > 0) want += ",";
      want += model::to_json_text((*entries)[i]);
    }
    EXPECT_EQ(text, want + "]") << when;
  };
  expect_page("first read");
  expect_page("second read");
  // Behind the store's back, the same length with other bytes; then a rewrite through the store.
  raw.exec(
      "UPDATE entries SET data = replace(data, '\"text\":\"t\"', '\"text\":\"u\"') WHERE seq = 5");
  expect_page("after a hand edit");
  answer.status = TurnStatus::Failed;
  ASSERT_TRUE(m_db->update_entry(answer));
  expect_page("after a rewrite");
  std::string last;
  // The query's limit is one more than the page size given last. It fetches rows 5 and 4, the page
  // keeps the newest, and the extra row is what sets more.
  auto one = m_db->append_entry_texts(last, kPageNewest, {std::string("C1"), int64_t{2}}, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->seqs, std::vector<int64_t>{5});
  EXPECT_TRUE(one->more);
  EXPECT_NE(last.find(R"("text":"u")"), std::string::npos) << last;
  std::string none;
  // A conversation with no rows yields a complete empty array, not an empty string, so the text is
  // still valid JSON.
  auto empty = m_db->append_entry_texts(none, kPageNewest, {std::string("C9"), int64_t{5}}, 4);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->seqs.empty());
  EXPECT_EQ(none, "[]");
  // The bound is exclusive here too: nothing lies before seq 1, while seq 1 itself lies before 2.
  EXPECT_EQ(m_db->has_entry_before("C1", 1), false);
  EXPECT_EQ(m_db->has_entry_before("C1", 2), true);
}

TEST_F(ChatStore, AgentJsonTooDeepToReadIsStoredCutWithAMarker) {
  Json input = Json::object();
  Json* at = &input;
  // Each round adds an empty object under "d" and moves the pointer into it, giving 200 levels
  // below input, well past what the reader accepts.
  for (int i = 0; i < 200; ++i) at = &((*at)["d"] = Json::object());
  AssistantEntry a{
      .entry_id = "A",
      .blocks = {ToolBlock{.block_id = "tool-1", .call_id = "1", .name = "x", .input = input}},
      .started_at = 1};
  a.seq = insert("C1", a);
  auto page = m_db->query_entries(kPageNewest, {std::string("C1"), int64_t{1}});
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto& read = std::get<AssistantEntry>(page->at(0));
  // Entry (1), blocks (2), block (3), input (4): the input keeps 123 more object levels.
  const Json* node = &std::get<ToolBlock>(read.blocks.at(0)).input;
  // The count includes input itself: levels 4 to 127 of the whole entry make 124 objects. The
  // marker stands where level 128 would begin, the first depth the reader refuses.
  int levels = 0;
  while (node->is_object()) {
    node = &(*node)["d"];
    ++levels;
  }
  EXPECT_EQ(levels, 124);
  EXPECT_EQ(*node, Json(kTooDeepMarker));
}

TEST_F(ChatStore, ConversationsAndSessions) {
  // An unknown workspace is a successful call with an empty optional, so callers must check both
  // layers before using the conversation.
  EXPECT_EQ(m_db->get_conversation("ws9").value(), std::optional<Conversation>());
  auto c = m_db->get_conversation("ws1");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(*c, (Conversation{.id = "C1", .workspace_id = "ws1", .created_at = 10}));

  ASSERT_TRUE(m_db->record_session("C1", "s1", SessionReason::Started, 100));
  // Recording a second session also ends the first: s1 is expected back as inactive and s2 as
  // active.
  ASSERT_TRUE(m_db->record_session("C1", "s2", SessionReason::Compacted, 200));
  RawDb raw(m_path);
  // The raw row has its reason with a capital letter, which does not match a known word. It is
  // read back as Started and does not fail the list.
  raw.exec(
      "INSERT INTO engine_sessions (conversation_id, acp_session_id, engine, reason, "
      "started_at, active) VALUES ('C1', 's3', 'opencode', 'Compacted', 300, 0)");
  auto sessions = m_db->list_sessions("C1");
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  EXPECT_EQ(*sessions, (std::vector<EngineSession>{
                           {1, "C1", "s1", "opencode", SessionReason::Started, 100, false},
                           {2, "C1", "s2", "opencode", SessionReason::Compacted, 200, true},
                           {3, "C1", "s3", "opencode", SessionReason::Started, 300, false}}));
  // The active flag decides, not the start time: s3 started later, at 300, but is inactive, so s2
  // remains the conversation's session.
  EXPECT_EQ(m_db->get_conversation("ws1")->value().active_engine_session, "s2");
  EXPECT_FALSE(m_db->record_session("nope", "s", SessionReason::Started, 1));
}

// An entry the page was shown under a seq before chat.db took it is stored under that seq, and the
// seqs after it follow it; a seq already held is refused with its own code.
TEST_F(ChatStore, AnEntryStoredUnderTheSeqItWasShownWithKeepsItAndTheNextFollow) {
  insert("C1", notice("A"));
  ASSERT_EQ(m_db->next_seq(), 2);
  RawDb raw(m_path);
  raw.exec("DELETE FROM entries WHERE seq = 1");
  EXPECT_EQ(m_db->next_seq(), 2);  // never given back

  // Storing at 5 skips the free seqs 2 to 4 and moves the counter past them, so the next entry
  // gets 6 and the gap is not filled.
  ASSERT_TRUE(m_db->insert_entry_at("C1", notice("KEPT"), 5));
  EXPECT_EQ(m_db->next_seq(), 6);
  EXPECT_EQ(insert("C1", notice("NEXT")), 6);
  EXPECT_EQ(raw.column("SELECT seq || '=' || entry_id FROM entries ORDER BY seq"),
            (std::vector<std::string>{"5=KEPT", "6=NEXT"}));
  EXPECT_EQ(raw.column("SELECT updated_at FROM conversations WHERE id = 'C1'"),
            std::vector<std::string>{"7"});

  // Seq 6 is held by NEXT while the id is new, so only the seq collides. The next attempt is the
  // reverse: seq 7 is free but the id KEPT is taken. Both messages speak of a UNIQUE constraint,
  // so the extended code is what tells the two apart.
  auto taken = m_db->insert_entry_at("C1", notice("OTHER"), 6);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "UNIQUE constraint failed: entries.seq");
  EXPECT_EQ(m_db->last_failure_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  auto again = m_db->insert_entry_at("C1", notice("KEPT"), 7);
  ASSERT_FALSE(again);
  EXPECT_EQ(m_db->last_failure_code(), SQLITE_CONSTRAINT_UNIQUE);
  // A ROLLBACK after a failed turn leaves the turn's own failure to be read.
  AssistantEntry dup{.entry_id = "NEXT", .started_at = 1};
  ASSERT_FALSE(m_db->insert_turn("C1", UserEntry{.entry_id = "U", .created_at = 1}, dup));
  EXPECT_EQ(m_db->last_failure_code(), SQLITE_CONSTRAINT_UNIQUE);
}

TEST(StoreErrors, TheCauseIsWordedFromSqlitesCode) {
  struct Case {
    int code;
    std::string cause;
    std::string until;
  };
  // SQLite's extended codes carry the primary code in their low byte: SQLITE_IOERR_WRITE is 778,
  // and 778 & 255 is 10, SQLITE_IOERR. Both I/O cases therefore share one wording. A code without
  // wording of its own, such as the constraint, falls back to SQLite's message.
  const std::vector<Case> cases = {
      {SQLITE_FULL, "the disk is full", "once there is room"},
      {SQLITE_IOERR_WRITE, "the disk could not be written (an I/O error)",
       "once it can be written again"},
      {SQLITE_IOERR_FSYNC, "the disk could not be written (an I/O error)",
       "once it can be written again"},
      {SQLITE_READONLY_DBMOVED, "chat.db is read-only", "once it can be written again"},
      {SQLITE_PERM, "chat.db may not be written", "once it can be written again"},
      {SQLITE_BUSY_SNAPSHOT, "chat.db is in use by another program", "once it is free again"},
      {SQLITE_CORRUPT, "chat.db is damaged", "if it can be written again"},
      {SQLITE_CONSTRAINT_CHECK, "what SQLite said", "once it can be written again"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_failure(c.code, "what SQLite said"), (WriteFailure{c.cause, c.until}))
        << c.code;
  }
  // The sentence is put together from the two parts of the failure, and SQLite's own text is left
  // out because the code has its own wording. store_error below does the opposite and passes
  // SQLite's text on.
  EXPECT_EQ(unsaved_answer_text(write_failure(SQLITE_FULL, "database or disk is full")),
            "The answer could not be saved: the disk is full. It is kept while Grovekeep runs and "
            "saved once there is room.");
  EXPECT_EQ(store_error("save the message", "database or disk is full"),
            "could not save the message (chat.db): database or disk is full");
}

TEST_F(ChatStore, InterruptedTurnsAreTheUnfinishedAssistantRows) {
  // The order matters: the three unfinished states are inserted first and get seqs 1 to 3, and the
  // finished ones get 4 and 5. A new status added in between would shift the expected list.
  for (auto [id, status] : {std::pair{"Q", TurnStatus::Queued},
                            {"S", TurnStatus::Streaming},
                            {"P", TurnStatus::AwaitingPermission},
                            {"D", TurnStatus::Completed},
                            {"F", TurnStatus::Failed}}) {
    insert("C1", AssistantEntry{.entry_id = id, .status = status, .started_at = 1});
  }
  // A system row has NULL in its status column, so it checks that rows without a status are not
  // taken for interrupted turns.
  insert("C1", notice("N"));
  auto rows = m_db->interrupted_turns();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<int64_t> found;
  for (const auto& [seq, data] : *rows) found.push_back(seq);
  EXPECT_EQ(found, (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace chat::store
