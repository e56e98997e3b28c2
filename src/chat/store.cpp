/*
 * Keeps conversations, their engine sessions and their entries in SQLite. An entry is stored whole
 * as JSON text, with a few of its values copied into columns that the queries can select by. The
 * seq column, not the seq inside the JSON, is what counts, so the page readers put the column's
 * number into what they return. Pages are selected newest first and turned round to oldest first,
 * either as parsed entries or straight as JSON text. The text path remembers in m_verified which
 * rows it has already checked, so every rewrite of a row has to drop what is remembered of it.
 */
#include "chat/store.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "support/json/json.h"
#include "support/log.h"

namespace chat::store {

using model::Entry;
using support::fail;
using support::Json;

// Runs at every open, and IF NOT EXISTS leaves existing tables as they are: a column changed here
// does not reach a database that already has the table. AUTOINCREMENT keeps the seq of a deleted
// entry from being given out again. UNIQUE on workspace_id allows one conversation for each
// workspace.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS conversations (\n"
    "               id TEXT PRIMARY KEY,\n"
    "               workspace_id TEXT NOT NULL UNIQUE,\n"
    "               title TEXT,\n"
    "               created_at INTEGER NOT NULL,\n"
    "               updated_at INTEGER NOT NULL,\n"
    "               active_engine_session TEXT\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS engine_sessions (\n"
    "               id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "               conversation_id TEXT NOT NULL REFERENCES conversations(id),\n"
    "               acp_session_id TEXT NOT NULL,\n"
    "               engine TEXT NOT NULL,\n"
    "               reason TEXT NOT NULL,\n"
    "               started_at INTEGER NOT NULL,\n"
    "               active INTEGER NOT NULL DEFAULT 0\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS idx_es_conv ON engine_sessions(conversation_id);\n"
    "             CREATE TABLE IF NOT EXISTS entries (\n"
    "               seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "               conversation_id TEXT NOT NULL REFERENCES conversations(id),\n"
    "               entry_id TEXT NOT NULL UNIQUE,\n"
    "               kind TEXT NOT NULL,\n"
    "               status TEXT,\n"
    "               origin TEXT,\n"
    "               created_at INTEGER NOT NULL,\n"
    "               data TEXT NOT NULL\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS idx_entries_conv_seq ON entries(conversation_id, "
    "seq);";

const std::string kInsertEntry =
    "INSERT INTO entries (conversation_id, entry_id, kind, status, origin, created_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
const std::string kTouchConversation = "UPDATE conversations SET updated_at = ?2 WHERE id = ?1";
// Finds the row by entry_id and leaves seq, conversation and created_at alone. An unknown id
// changes no row and is still a success.
const std::string kUpdateEntry =
    "UPDATE entries SET kind = ?2, status = ?3, origin = ?4, data = ?5 WHERE entry_id = ?1";
// The bound is exclusive, so a caller passes the oldest seq it has. With seqs 1 to 10, ?2 = 8 and
// ?3 = 3 this gives 7, 6, 5: the rows nearest to the bound, newest first.
const std::string kPageBefore =
    "SELECT seq, data FROM entries WHERE conversation_id = ?1 AND seq < ?2 ORDER BY seq DESC "
    "LIMIT ?3";
const std::string kPageNewest =
    "SELECT seq, data FROM entries WHERE conversation_id = ?1 ORDER BY seq DESC LIMIT ?2";
const std::string kHeadSeq = "SELECT COALESCE(MAX(seq), 0) FROM entries WHERE conversation_id = ?1";
// Looks through all conversations. The status words must be the ones columns_of stores, or turns
// would be missed without an error.
const std::string kInterruptedTurns =
    "SELECT seq, data FROM entries WHERE kind = 'assistant' AND status IN "
    "('queued','streaming','awaitingPermission')";
const std::string kGetConversation =
    "SELECT id, workspace_id, title, created_at, active_engine_session\n"
    "                 FROM conversations WHERE workspace_id = ?1";
// ?4 is used twice, so a new conversation has the same time as created_at and updated_at.
const std::string kCreateConversation =
    "INSERT INTO conversations (id, workspace_id, title, created_at, updated_at, "
    "active_engine_session)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?4, ?5)";
const std::string kSetActiveSession =
    "UPDATE conversations SET active_engine_session = ?2 WHERE id = ?1";
const std::string kRetireSessions =
    "UPDATE engine_sessions SET active = 0 WHERE conversation_id = ?1";
const std::string kAddSession =
    "INSERT INTO engine_sessions (conversation_id, acp_session_id, engine, reason, started_at, "
    "active)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, 1)";
const std::string kListSessions =
    "SELECT id, conversation_id, acp_session_id, engine, reason, started_at, active\n"
    "                 FROM engine_sessions WHERE conversation_id = ?1 ORDER BY id ASC";
const std::string kInsertEntryAt =
    "INSERT INTO entries (seq, conversation_id, entry_id, kind, status, origin, created_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// sqlite_sequence remembers the highest seq ever given out, even when its row is gone: with 12
// remembered and rows only up to 10, the next is 13. It has no row before the first insert, hence
// the COALESCE; an empty table gives 1.
const std::string kNextSeq =
    "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'entries'), 0), "
    "COALESCE((SELECT MAX(seq) FROM entries), 0)) + 1";
// json_extract gives SQL NULL both for a missing key and for a JSON null, so either one leaves the
// row out.
const std::string kKeptAnswerNotices =
    "SELECT seq, data FROM entries WHERE kind = 'system' AND "
    "json_extract(data, '$.keptAnswer') IS NOT NULL";
const std::string kEntryById = "SELECT seq, data FROM entries WHERE entry_id = ?1";
const std::string kSchemaVersion =
    "INSERT INTO meta (key, value) VALUES ('schema_version', ?1)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";

namespace {

// The columns kind, status, origin and created_at of an entry's row.
struct RowColumns {
  std::string kind;
  SqlValue status;
  SqlValue origin;
  int64_t created_at = 0;
};

// An assistant entry has its started_at stored as created_at. The last branch takes whatever is
// neither user nor assistant, so a new alternative of Entry with a created_at would be stored as
// "system" unless it gets a branch of its own.
RowColumns columns_of(const Entry& entry) {
  return std::visit(
      [](const auto& e) -> RowColumns {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, model::UserEntry>) {
          return {"user", nullptr, std::string(model::to_text(e.origin)), e.created_at};
        } else if constexpr (std::is_same_v<T, model::AssistantEntry>) {
          return {"assistant", std::string(model::to_text(e.status)),
                  std::string(model::to_text(e.origin)), e.started_at};
        } else {
          return {"system", nullptr, nullptr, e.created_at};
        }
      },
      entry);
}

// The lambda names its return type so that the reference points into the entry; without it the id
// would be copied and the reference left dangling. The result lives as long as the entry.
const std::string& entry_id_of(const Entry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e.entry_id; }, entry);
}

void set_seq(Entry& entry, int64_t seq) {
  std::visit([seq](auto& e) { e.seq = seq; }, entry);
}

// The outermost value stands at level 1. A container at kMaxStoredDepth stays, and one a level
// deeper is replaced whole by the marker text; plain values are kept at any level. Stopping there
// also bounds the recursion.
void cap_depth(Json& value, int level) {
  if (!value.is_structured()) return;
  if (level > kMaxStoredDepth) {
    value = std::string(kTooDeepMarker);
    return;
  }
  for (auto& child : value) cap_depth(child, level + 1);
}

// A row that does not read back keeps its place in the page as a notice.
Entry unreadable_row(int64_t seq, const std::string& error) {
  // Only the returned entry is made up; the stored row is not touched. The id is derived from the
  // seq, such as "unreadable-42" for row 42, so it is the same at every read.
  return model::SystemEntry{.seq = seq,
                            .entry_id = fmt::format("unreadable-{}", seq),
                            .kind = model::SystemKind::Error,
                            .text = "This entry could not be read: " + error,
                            .created_at = 0};
}

// Whether `value`, standing at `level`, holds a container deeper than the reader accepts.
bool too_deep(const Json& value, int level) {
  if (!value.is_structured()) return false;
  // Must stay the same test as in cap_depth, because stored_text caps only what this one reports.
  if (level > kMaxStoredDepth) return true;
  for (const auto& child : value) {
    if (too_deep(child, level + 1)) return true;
  }
  return false;
}

// Only the agent's own JSON (a tool's input and raw output, four levels down) can nest deeply.
bool has_too_deep_json(const Entry& entry) {
  const auto* assistant = std::get_if<model::AssistantEntry>(&entry);
  if (assistant == nullptr) return false;
  for (const auto& block : assistant->blocks) {
    const auto* tool = std::get_if<model::ToolBlock>(&block);
    if (tool == nullptr) continue;
    // The 4 follows cap_depth's count, which starts at 1 for the entry itself. If the two counts
    // drifted apart, a text could be stored that the reader then refuses.
    if (too_deep(tool->input, 4)) return true;
    if (tool->raw_output && too_deep(*tool->raw_output, 4)) return true;
  }
  return false;
}

}  // namespace

// The usual entry is written directly. The JSON tree is built only when something has to be cut,
// which matters because a streaming answer is stored again and again.
std::string stored_text(const Entry& entry) {
  if (!has_too_deep_json(entry)) return model::to_json_text(entry);
  Json json = model::to_json(entry);
  cap_depth(json, 1);
  return support::to_compact(json);
}

support::Result<std::unique_ptr<ChatDb>> ChatDb::open(const std::filesystem::path& path) {
  std::filesystem::path journal = path, index = path;
  journal += "-wal";
  index += "-shm";
  std::error_code ec;
  // Noted before SQLite can create these files, so that a failed open removes only its own.
  // symlink_status does not follow a link, so even a link to nothing counts as already there.
  const bool had_journal = std::filesystem::exists(std::filesystem::symlink_status(journal, ec));
  const bool had_index = std::filesystem::exists(std::filesystem::symlink_status(index, ec));
  bool created = false;
  std::unique_ptr<SqliteDb> db;
  // SQLite's own text does not say which file it could not use. A chat.db this open made is
  // removed again with its journal and index, so that the next start does not find an empty
  // database to set aside (a full disk refuses the first write of every start).
  auto failed = [&](std::string text) {
    // Read before db is dropped, since the code lives in it. The mask reduces an extended code to
    // its primary one. SQLite looks at the file's header only when it first needs the content, so
    // a file that is no database passes the open and fails at one of the statements below.
    const bool not_a_database = db && (db->last_failure_code() & 0xff) == SQLITE_NOTADB;
    // The connection is closed before its files are removed.
    db.reset();
    if (created) {
      ::unlink(path.c_str());
      if (!had_journal) ::unlink(journal.c_str());
      if (!had_index) ::unlink(index.c_str());
    }
    text = "could not open the chat history (" + path.string() + "): " + text;
    return not_a_database ? fail(support::Error::Kind::NotADatabase, std::move(text))
                          : fail(std::move(text));
  };
  auto opened = SqliteDb::open(path, &created);
  if (!opened) return failed(std::move(opened.error().text));
  db = std::move(*opened);
  // A streaming answer is rewritten many times a second on the one event thread; with WAL,
  // synchronous NORMAL syncs at checkpoints instead of at every commit and still never leaves a
  // damaged file (only the last commits before a power cut can be lost).
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                             "PRAGMA foreign_keys = ON", kSchema}) {
    // foreign_keys is a setting of the connection, not of the file, so it has to be set at every
    // open.
    if (auto ok = db->exec(pragma); !ok) return failed(std::move(ok.error().text));
  }
  if (auto ok = db->run(kSchemaVersion, {std::string("1")}); !ok) {
    return failed(std::move(ok.error().text));
  }
  return std::unique_ptr<ChatDb>(new ChatDb(std::move(db)));
}

// Stores the row under `at`, or under the next number SQLite picks, then moves the conversation's
// updated_at. It begins no transaction of its own: insert_turn calls it twice inside one, and
// SQLite does not nest BEGIN.
support::Result<int64_t> ChatDb::insert_one(const std::string& conversation_id, const Entry& entry,
                                            std::optional<int64_t> at) {
  RowColumns c = columns_of(entry);
  // The JSON carries whatever seq the entry holds at this point, which may differ from the row's.
  // That is why the page readers replace it.
  std::string text = stored_text(entry);
  auto ok = at ? m_db->run(kInsertEntryAt, {*at, conversation_id, entry_id_of(entry), c.kind,
                                            c.status, c.origin, c.created_at, std::move(text)})
               : m_db->run(kInsertEntry, {conversation_id, entry_id_of(entry), c.kind, c.status,
                                          c.origin, c.created_at, std::move(text)});
  if (!ok) return fail(std::move(ok.error()));
  // seq is the table's rowid, so this gives the right number for a chosen `at` as well.
  int64_t seq = m_db->last_insert_rowid();
  // updated_at becomes the entry's own time, not the current time.
  if (auto touched = m_db->run(kTouchConversation, {conversation_id, c.created_at}); !touched) {
    return fail(std::move(touched.error()));
  }
  return seq;
}

support::Result<int64_t> ChatDb::insert_entry(const std::string& conversation_id,
                                              const Entry& entry) {
  return insert_one(conversation_id, entry);
}

// Fails when the seq or the entry id is already taken, as both are unique.
support::Status ChatDb::insert_entry_at(const std::string& conversation_id, const Entry& entry,
                                        int64_t seq) {
  auto stored = insert_one(conversation_id, entry, seq);
  if (!stored) return fail(std::move(stored.error()));
  return {};
}

// Only tells the number and reserves nothing: any insert in between takes it. The statement has no
// parameters, so it is stepped without a bind and relies on the reset below to start afresh next
// time.
support::Result<int64_t> ChatDb::next_seq() {
  auto stmt = m_db->prepare(kNextSeq);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(std::move(row.error()));
  const int64_t next = *row ? (*stmt)->column_int64(0) : 1;
  (*stmt)->reset();
  return next;
}

// Stores the question and its answer together: both rows and the new updated_at land, or nothing
// does.
support::Result<std::pair<int64_t, int64_t>> ChatDb::insert_turn(const std::string& conversation_id,
                                                                 const Entry& user,
                                                                 const Entry& assistant) {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // between the two inserts.
  if (auto begun = m_db->exec("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
  auto user_seq = insert_one(conversation_id, user);
  // When the first insert failed, its error is carried over and the second is not tried.
  auto assistant_seq = user_seq ? insert_one(conversation_id, assistant) : user_seq;
  if (assistant_seq) {
    // A COMMIT that fails can leave the transaction open, so it falls through to the ROLLBACK like
    // a failed insert.
    if (auto done = m_db->exec("COMMIT"); done)
      return std::pair(*user_seq, *assistant_seq);
    else
      assistant_seq = fail(std::move(done.error()));
  }
  (void)m_db->exec("ROLLBACK");
  // This is the error from before the ROLLBACK, whose own result is ignored: SQLite may already
  // have rolled back by itself, and then ROLLBACK fails.
  return fail(std::move(assistant_seq.error()));
}

support::Status ChatDb::update_entry(const Entry& entry) {
  const int64_t seq = std::visit([](const auto& e) { return e.seq; }, entry);
  if (seq > 0) {
    m_verified.erase(seq);
  } else {
    m_verified.clear();  // the row is known by its id only
  }
  RowColumns c = columns_of(entry);
  return m_db->run(kUpdateEntry,
                   {entry_id_of(entry), c.kind, c.status, c.origin, stored_text(entry)});
}

// The SQL must select seq and data, newest first; the result is oldest first. A row that does not
// read back becomes a notice and does not fail the page, while a database error does.
support::Result<std::vector<Entry>> ChatDb::query_entries(const std::string& sql,
                                                          const std::vector<SqlValue>& params) {
  auto stmt = m_db->prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind(params); !bound) return fail(std::move(bound.error()));
  std::vector<Entry> out;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    int64_t seq = (*stmt)->column_int64(0);
    auto entry = model::read_entry((*stmt)->column_text(1).value_or(""));
    if (entry) {
      set_seq(*entry, seq);
      out.push_back(std::move(*entry));
    } else {
      logx::log("chat", fmt::format("unreadable entry seq={}: {}", seq, entry.error()));
      out.push_back(unreadable_row(seq, entry.error().text));
    }
  }
  (*stmt)->reset();
  std::reverse(out.begin(), out.end());
  return out;
}

namespace {

// Past this many remembered rows the memory is given back and rows are read anew.
constexpr std::size_t kMaxVerified = 200'000;

// Where the writer puts the seq's digits: right after {"type":"<kind>","seq":.
std::optional<std::pair<std::size_t, std::size_t>> seq_digits(std::string_view text) {
  // For {"type":"user","seq":12, the key is found at 13, the digits begin at 21 and the comma
  // stands at 23, so the result is (21, 23), end excluded. The caller first proves that the text
  // is exactly what the writer makes, so the first match is the real seq.
  constexpr std::string_view kOpen = "{\"type\":\"";
  constexpr std::string_view kSeq = "\",\"seq\":";
  if (!text.starts_with(kOpen)) return std::nullopt;
  const std::size_t key = text.find(kSeq, kOpen.size());
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t begin = key + kSeq.size();
  const std::size_t end = text.find(',', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair(begin, end);
}

}  // namespace

// Appends one entry as JSON with the row's seq in it. A row checked before is copied with only the
// digits exchanged; another is parsed, and is remembered if it proves to be the writer's exact
// text.
void ChatDb::append_entry_text(std::string& out, int64_t seq, std::string_view stored) {
  auto splice = [&](const Verified& v) {
    // A text stored with "seq":0 in row 57 comes out with "seq":57 and is otherwise the same byte
    // for byte.
    out.append(stored.substr(0, v.seq_begin));
    // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room and
    // ec is not looked at.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seq);
    out.append(digits, end);
    out.append(stored.substr(v.seq_end));
  };
  if (auto it = m_verified.find(seq);
      it != m_verified.end() && it->second.length == stored.size()) {
    return splice(it->second);
  }
  auto entry = model::read_entry(stored);
  if (!entry) {
    logx::log("chat", fmt::format("unreadable entry seq={}: {}", seq, entry.error()));
    out += model::to_json_text(unreadable_row(seq, entry.error().text));
    return;
  }
  // Equal text shows that the row is valid and laid out as the writer does it, so exchanging the
  // digits gives the same as writing the entry anew. Text that differs, such as a hand edit with
  // other spacing, is written anew at every read.
  if (model::to_json_text(*entry) == stored) {
    if (auto digits = seq_digits(stored)) {
      if (m_verified.size() >= kMaxVerified) m_verified.clear();
      Verified v{.length = stored.size(), .seq_begin = digits->first, .seq_end = digits->second};
      m_verified[seq] = v;
      return splice(v);
    }
  }
  set_seq(*entry, seq);
  out += model::to_json_text(*entry);
}

// Appends a JSON array, oldest first, of at most `take` rows. `more` is set only when the query
// yields a row beyond `take`, so its LIMIT has to ask for one extra: 51 for a page of 50. Texts in
// `instead` replace the stored ones of the same seq and are copied as they are.
support::Result<ChatDb::PageRows> ChatDb::append_entry_texts(
    std::string& out, const std::string& sql, const std::vector<SqlValue>& params, std::size_t take,
    const std::vector<EntryText>& instead) {
  // Another connection's write (a hand edit) may have changed any row.
  if (auto version = m_db->prepare("PRAGMA data_version");
      version && (*version)->step().value_or(false)) {
    // The number changes when another connection has committed a change; this connection's own
    // rewrites are handled in update_entry.
    const int64_t now = (*version)->column_int64(0);
    (*version)->reset();
    if (now != m_verified_version) {
      m_verified.clear();
      m_verified_version = now;
    }
  } else {
    // Without the version nothing remembered can be relied on, so each row is parsed again.
    m_verified.clear();
  }
  auto stmt = m_db->prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind(params); !bound) return fail(std::move(bound.error()));
  // The rows come newest first: laid out in that order, then copied in reverse.
  std::string newest_first;
  // Start and length of each row's text, kept as positions because newest_first may move in memory
  // as it grows.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  PageRows rows;
  std::vector<int64_t>& seqs = rows.seqs;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) {
      (*stmt)->reset();
      return fail(std::move(row.error()));
    }
    if (!*row) break;
    // Checked before the row is read, so the extra row only sets the flag and costs no parsing.
    if (seqs.size() == take) {
      rows.more = true;
      break;
    }
    const int64_t seq = (*stmt)->column_int64(0);
    const std::size_t begin = newest_first.size();
    auto own = std::find_if(instead.begin(), instead.end(),
                            [seq](const EntryText& e) { return e.seq == seq; });
    if (own != instead.end()) {
      newest_first += own->text;
    } else {
      // The view ends with the next step or reset; the text is copied out of it before either.
      append_entry_text(newest_first, seq, (*stmt)->column_text_view(1));
    }
    spans.emplace_back(begin, newest_first.size() - begin);
    seqs.push_back(seq);
  }
  (*stmt)->reset();
  // Room for the texts, a comma for each and the two brackets.
  out.reserve(out.size() + newest_first.size() + spans.size() + 2);
  out.push_back('[');
  // Rows fetched as 9, 8, 7 are written as [7,8,9], with no comma after the newest, at index 0. No
  // rows give [].
  for (std::size_t i = spans.size(); i-- > 0;) {
    out.append(newest_first, spans[i].first, spans[i].second);
    if (i > 0) out.push_back(',');
  }
  out.push_back(']');
  // Puts the seqs in the same order as the array, so that the two match by index.
  std::reverse(seqs.begin(), seqs.end());
  return rows;
}

// Borrows the page query with a limit of 1: whether a row comes back is the whole answer, and its
// text is not read.
support::Result<bool> ChatDb::has_entry_before(const std::string& conversation_id, int64_t seq) {
  auto stmt = m_db->prepare(kPageBefore);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind({conversation_id, seq, int64_t{1}}); !bound) {
    return fail(std::move(bound.error()));
  }
  auto row = (*stmt)->step();
  (*stmt)->reset();
  if (!row) return fail(std::move(row.error()));
  return *row;
}

support::Result<int64_t> ChatDb::head_seq(const std::string& conversation_id) {
  auto stmt = m_db->prepare(kHeadSeq);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind({conversation_id}); !bound) return fail(std::move(bound.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(std::move(row.error()));
  // Read before the reset, which ends the current row. An empty conversation gives 0.
  int64_t head = *row ? (*stmt)->column_int64(0) : 0;
  (*stmt)->reset();
  return head;
}

// Gives the stored text unparsed, in the order of the SQL, with the column's seq beside it because
// the one in the JSON may differ. The texts are copies and outlive the statement's reset.
support::Result<std::vector<std::pair<int64_t, std::string>>> ChatDb::seq_data_rows(
    const std::string& sql, const std::vector<SqlValue>& params) {
  auto stmt = m_db->prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind(params); !bound) return fail(std::move(bound.error()));
  std::vector<std::pair<int64_t, std::string>> rows;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    rows.emplace_back((*stmt)->column_int64(0), (*stmt)->column_text(1).value_or(""));
  }
  (*stmt)->reset();
  return rows;
}

support::Result<std::vector<std::pair<int64_t, std::string>>> ChatDb::interrupted_turns() {
  return seq_data_rows(kInterruptedTurns, {});
}

support::Result<std::vector<std::pair<int64_t, std::string>>> ChatDb::kept_answer_notices() {
  return seq_data_rows(kKeptAnswerNotices, {});
}

support::Result<std::optional<std::pair<int64_t, std::string>>> ChatDb::entry_by_id(
    const std::string& entry_id) {
  auto rows = seq_data_rows(kEntryById, {entry_id});
  if (!rows) return fail(std::move(rows.error()));
  // An unknown id is an empty result, not a failure. entry_id is unique, so there is at most one
  // row.
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

support::Status ChatDb::close() { return m_db->close(); }

support::Result<std::optional<model::Conversation>> ChatDb::get_conversation(
    const std::string& workspace_id) {
  auto stmt = m_db->prepare(kGetConversation);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind({workspace_id}); !bound) return fail(std::move(bound.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(std::move(row.error()));
  std::optional<model::Conversation> out;
  // No row leaves `out` empty, which tells a workspace without a conversation from a failed read.
  // A NULL title or session stays absent and does not become "".
  if (*row) {
    Statement& s = **stmt;
    out = model::Conversation{.id = s.column_text(0).value_or(""),
                              .workspace_id = s.column_text(1).value_or(""),
                              .title = s.column_text(2),
                              .created_at = s.column_int64(3),
                              .active_engine_session = s.column_text(4)};
  }
  (*stmt)->reset();
  return out;
}

support::Status ChatDb::create_conversation(const model::Conversation& c) {
  // Absent values are bound as NULL, which get_conversation reads back as absent.
  SqlValue title = c.title ? SqlValue(*c.title) : SqlValue(nullptr);
  SqlValue active =
      c.active_engine_session ? SqlValue(*c.active_engine_session) : SqlValue(nullptr);
  return m_db->run(kCreateConversation, {c.id, c.workspace_id, title, c.created_at, active});
}

support::Result<std::vector<model::EngineSession>> ChatDb::list_sessions(
    const std::string& conversation_id) {
  auto stmt = m_db->prepare(kListSessions);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind({conversation_id}); !bound) return fail(std::move(bound.error()));
  std::vector<model::EngineSession> out;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    Statement& s = **stmt;
    std::string reason = s.column_text(4).value_or("");
    // A reason word this program does not know is read as Started, so one odd row does not fail
    // the list.
    auto parsed = model::from_text<model::SessionReason>(reason);
    out.push_back(model::EngineSession{
        .id = s.column_int64(0),
        .conversation_id = s.column_text(1).value_or(""),
        .acp_session_id = s.column_text(2).value_or(""),
        .engine = s.column_text(3).value_or(""),
        .reason = parsed.value_or(model::SessionReason::Started),
        .started_at = s.column_int64(5),
        .active = s.column_int64(6) != 0,
    });
  }
  (*stmt)->reset();
  return out;
}

// Makes the given session the conversation's active one. The conversation must already exist,
// because foreign keys are enforced.
support::Status ChatDb::record_session(const std::string& conversation_id,
                                       const std::string& acp_session_id,
                                       model::SessionReason reason, int64_t now_ms) {
  // Has to come before the insert: it switches off every session of the conversation and would
  // switch off the new one too.
  if (auto ok = m_db->run(kRetireSessions, {conversation_id}); !ok) return ok;
  if (auto ok = m_db->run(kAddSession, {conversation_id, acp_session_id, std::string("opencode"),
                                        std::string(model::to_text(reason)), now_ms});
      !ok) {
    return ok;
  }
  // The conversation points to its session by acp_session_id, not by the id of the row just added.
  return m_db->run(kSetActiveSession, {conversation_id, acp_session_id});
}

}  // namespace chat::store
