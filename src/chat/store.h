// The chat store: chat.db, one SQLite database with every workspace's conversation, its
// transcript entries (as the entries' compact JSON) and the agent sessions that served it.
//
// `ChatDb` owns the single connection. It is not thread-safe: the chat manager keeps it behind
// its database lock and runs every statement while holding that lock. Every operation returns
// its result or the database's error text. Rows are never deleted.
//
// Two rules keep a transcript showable whatever a row holds:
//   - what the store writes always reads back: JSON nested deeper than the reader accepts (an
//     agent's tool input, say) is stored with the too-deep part replaced by a string marker;
//   - a row that does not read back as an entry (a hand edit, an older writer) does not hide the
//     rest of the page: it comes back as an error notice with the row's seq, and is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chat/model.h"
#include "chat/sqlite_db.h"
#include "support/result.h"

namespace chat::model {

// A `conversations` row as C1 reads it (updated_at is not read).
struct Conversation {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> title;
  int64_t created_at = 0;
  std::optional<std::string> active_engine_session;
  bool operator==(const Conversation&) const = default;
};

// An `engine_sessions` row.
struct EngineSession {
  int64_t id = 0;
  std::string conversation_id;
  std::string acp_session_id;
  std::string engine;
  SessionReason reason = SessionReason::Started;
  int64_t started_at = 0;
  bool active = false;
  bool operator==(const EngineSession&) const = default;
};

}  // namespace chat::model

namespace chat::store {

// The schema batch and the statements, exactly as run.
extern const char* const kSchema;
extern const std::string kInsertEntry;         // E1
extern const std::string kTouchConversation;   // E2
extern const std::string kUpdateEntry;         // E3
extern const std::string kPageBefore;          // E4: ?1 conversation, ?2 before seq, ?3 limit
extern const std::string kPageNewest;          // E5: ?1 conversation, ?2 limit
extern const std::string kHeadSeq;             // E6
extern const std::string kInterruptedTurns;    // R1
extern const std::string kGetConversation;     // C1
extern const std::string kCreateConversation;  // C2
extern const std::string kSetActiveSession;    // C3
extern const std::string kRetireSessions;      // S1
extern const std::string kAddSession;          // S2
extern const std::string kListSessions;        // S3
extern const std::string kSchemaVersion;       // M1
// E1 with the seq given: an entry the page was shown under that seq before chat.db could take it.
extern const std::string kInsertEntryAt;
// The seq the next insert gets (AUTOINCREMENT never gives one back, even after a hand removal).
extern const std::string kNextSeq;
// The system lines that still say an answer of theirs is not in chat.db (see SystemEntry).
extern const std::string kKeptAnswerNotices;
// One entry by its entry id.
extern const std::string kEntryById;

// Containers nested deeper than this (the entry object being level 1) are not stored as such.
inline constexpr int kMaxStoredDepth = 127;
// What stands in a stored entry where the agent's JSON nested too deep.
inline constexpr std::string_view kTooDeepMarker = "[nested too deep to store]";

// The compact JSON stored for an entry: the entry's own JSON with any container beyond
// kMaxStoredDepth replaced by kTooDeepMarker.
std::string stored_text(const model::Entry& entry);

class ChatDb {
 public:
  // Opens (creating when missing) and prepares chat.db: WAL journal, foreign keys on, the
  // schema, and the schema_version row. The first failing step's text is returned, naming the
  // file: "could not open the chat history (.../chat.db): file is not a database", of kind
  // NotADatabase when SQLite does not take the file for a database. A failed open removes the
  // chat.db it made, with the journal and index SQLite made beside it.
  [[nodiscard]] static support::Result<std::unique_ptr<ChatDb>> open(
      const std::filesystem::path& path);

  // Stores the entry in the conversation and returns its seq.
  [[nodiscard]] support::Result<int64_t> insert_entry(const std::string& conversation_id,
                                                      const model::Entry& entry);
  // Stores the entry under `seq` (which no row may hold) rather than the next one.
  [[nodiscard]] support::Status insert_entry_at(const std::string& conversation_id,
                                                const model::Entry& entry, int64_t seq);
  // The seq the next insert_entry would give.
  [[nodiscard]] support::Result<int64_t> next_seq();
  // Stores the user entry and the assistant entry of a new turn together, in one transaction:
  // both or neither. Returns their seqs.
  [[nodiscard]] support::Result<std::pair<int64_t, int64_t>> insert_turn(
      const std::string& conversation_id, const model::Entry& user, const model::Entry& assistant);
  // Rewrites the entry with its id (kind, status, origin and data); an unknown id changes nothing.
  [[nodiscard]] support::Status update_entry(const model::Entry& entry);
  // Runs E4 or E5 and returns the entries oldest first, each with its row's seq.
  [[nodiscard]] support::Result<std::vector<model::Entry>> query_entries(
      const std::string& sql, const std::vector<SqlValue>& params);
  // The same page as the page is sent it, appended to `out` as a JSON array: each entry's JSON in
  // the writer's form with its row's seq, an unreadable row as its error notice; returns the
  // rows' seqs, oldest first. A row is read strictly the first time; while nothing but this store
  // has written to the file and it did not rewrite the row, later pages copy its text as it is
  // with only the seq set.
  // Only the first `take` rows are laid out; `more` tells whether the query gave another one (the
  // caller binds a limit of take + 1 to learn that without a second query).
  // Each entry of `instead` is laid out in place of the stored row with its seq (a running turn's
  // entry, newer in memory than on disk; an entry whose rewrite chat.db refused); the first one
  // of a seq counts.
  struct PageRows {
    std::vector<int64_t> seqs;
    bool more = false;
  };
  struct EntryText {
    int64_t seq = 0;
    std::string text;
  };
  [[nodiscard]] support::Result<PageRows> append_entry_texts(
      std::string& out, const std::string& sql, const std::vector<SqlValue>& params,
      std::size_t take, const std::vector<EntryText>& instead = {});
  // Whether the conversation holds an entry below `seq` (E4 with limit 1, nothing read).
  [[nodiscard]] support::Result<bool> has_entry_before(const std::string& conversation_id,
                                                       int64_t seq);
  // The highest seq of the conversation, 0 without entries.
  [[nodiscard]] support::Result<int64_t> head_seq(const std::string& conversation_id);
  // The (seq, data) rows of assistant entries left queued, streaming or awaiting permission.
  [[nodiscard]] support::Result<std::vector<std::pair<int64_t, std::string>>> interrupted_turns();
  // The (seq, data) rows of system lines that still say chat.db did not take an answer.
  [[nodiscard]] support::Result<std::vector<std::pair<int64_t, std::string>>>
  kept_answer_notices();
  // The (seq, data) row of one entry; none when no row has that entry id.
  [[nodiscard]] support::Result<std::optional<std::pair<int64_t, std::string>>> entry_by_id(
      const std::string& entry_id);

  [[nodiscard]] support::Result<std::optional<model::Conversation>> get_conversation(
      const std::string& workspace_id);
  [[nodiscard]] support::Status create_conversation(const model::Conversation& conversation);
  [[nodiscard]] support::Result<std::vector<model::EngineSession>> list_sessions(
      const std::string& conversation_id);
  // S1, S2 and C3 in order, each only when the one before succeeded.
  [[nodiscard]] support::Status record_session(const std::string& conversation_id,
                                               const std::string& acp_session_id,
                                               model::SessionReason reason, int64_t now_ms);

  // Closes the connection; SQLite checkpoints the journal into chat.db and removes its -wal and
  // -shm files. Every later operation fails with a text that says Grovekeep is closing. The
  // connection stays open when SQLite refuses to close it, and its text is returned.
  [[nodiscard]] support::Status close();

  // SQLite's extended result code of the latest failed operation (see store_errors.h).
  int last_failure_code() const { return m_db->last_failure_code(); }

  // The connection, for the benchmark's bare queries.
  SqliteDb& connection() { return *m_db; }

 private:
  explicit ChatDb(std::unique_ptr<SqliteDb> db) : m_db(std::move(db)) {}
  // Runs a statement whose columns are a seq and an entry's data, and returns its rows.
  support::Result<std::vector<std::pair<int64_t, std::string>>> seq_data_rows(
      const std::string& sql, const std::vector<SqlValue>& params);
  // E1 (or E1 with the seq, when one is given) and E2.
  support::Result<int64_t> insert_one(const std::string& conversation_id, const model::Entry& entry,
                                      std::optional<int64_t> seq = std::nullopt);

  // Appends the page text of a row, strictly read once (see append_entry_texts).
  void append_entry_text(std::string& out, int64_t seq, std::string_view stored);

  std::unique_ptr<SqliteDb> m_db;
  // Rows whose stored text is the writer's form of what it reads as: where the seq's digits stand.
  // A row rewritten through this store is forgotten; any change by another connection (SQLite's
  // data_version moves) forgets them all.
  struct Verified {
    std::size_t length = 0;
    std::size_t seq_begin = 0;
    std::size_t seq_end = 0;
  };
  std::unordered_map<int64_t, Verified> m_verified;  // by seq
  int64_t m_verified_version = -1;                   // data_version they were read at
};

}  // namespace chat::store
