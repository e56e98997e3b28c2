/*
 * Wraps one SQLite connection so that callers get results and error text instead of SQLite's
 * codes. A statement comes from the cache through prepare, is bound, stepped until it says false
 * and then reset; run does that whole cycle for writes. SQLite failures after opening go through
 * failure_text, which keeps the code and the message of the call that just failed. Statements
 * refer back to their connection, so both ways of closing it finalize the cached ones first.
 */
#include "chat/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/stored_file.h"

namespace chat::store {

using support::fail;

Statement::~Statement() { sqlite3_finalize(m_stmt); }

support::Status Statement::bind(const std::vector<SqlValue>& params) {
  // SQLite refuses to bind on a statement in the middle of a run. The result is ignored because it
  // only repeats the error of the earlier run.
  sqlite3_reset(m_stmt);
  // A reset keeps old values, so without this a shorter parameter list would run with leftovers of
  // the last one instead of NULL.
  sqlite3_clear_bindings(m_stmt);
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1: params[0] is bound to ?1.
    int index = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(m_stmt, index);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(m_stmt, index, v);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the text, since the caller's vector may be gone
            // before the statement is stepped.
            return sqlite3_bind_text(m_stmt, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return fail(m_db.failure_text());
  }
  return {};
}

support::Result<bool> Statement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read before the reset, which is itself a call on the connection and may change its error
  // state.
  std::string text = m_db.failure_text();
  sqlite3_reset(m_stmt);
  return fail(std::move(text));
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(m_stmt, index); }

std::optional<std::string> Statement::column_text(int index) const {
  // Asked first, because reading the column as text may convert it and blur its type.
  if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
  // The size is asked after the text, so that it counts the bytes of the UTF-8 form. Passing it on
  // keeps text with zero bytes inside whole.
  int size = sqlite3_column_bytes(m_stmt, index);
  return std::string(text ? text : "", static_cast<size_t>(size));
}

std::string_view Statement::column_text_view(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, index))};
}

void Statement::reset() { sqlite3_reset(m_stmt); }

support::Result<std::unique_ptr<SqliteDb>> SqliteDb::open(const std::filesystem::path& path,
                                                          bool* created) {
  // Chats are the user's private data: create the file 0600 ourselves, before SQLite would create
  // it with the umask's mode (its -wal and -shm files copy the database file's mode). O_EXCL
  // makes nothing through a link standing at the path.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Closed before SQLite opens the file: closing any descriptor of a file later would drop the
  // POSIX locks this process holds on it.
  if (fd >= 0) ::close(fd);
  if (created) *created = fd >= 0;

  // SQLite's NOFOLLOW refuses a link anywhere in the path it is given, but the data folder
  // itself may be the user's link to another disk: it is given the folder as it resolves.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::canonical(
      path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), ec);
  // When the folder does not resolve, the path goes on unchanged and SQLite's open reports the
  // failure.
  const std::filesystem::path opened = ec ? path : folder / path.filename();

  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(opened.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    if (raw && sqlite3_extended_errcode(raw) == SQLITE_CANTOPEN_SYMLINK)
      text = support::symbolic_link_refused(path);
    // A failed open usually still hands out a connection that must be closed; closing null does
    // nothing.
    sqlite3_close(raw);
    return fail(std::move(text));
  }
  std::unique_ptr<SqliteDb> db(new SqliteDb(raw));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

SqliteDb::~SqliteDb() {
  m_statements.clear();  // finalize before closing
  sqlite3_close(m_db);
}

support::Status SqliteDb::close() {
  // Closing twice is a success.
  if (m_db == nullptr) return {};
  m_statements.clear();  // a statement left would keep the connection open
  // m_db is cleared only after success, so after a refusal the connection works on and prepare
  // fills the cache again.
  if (sqlite3_close(m_db) != SQLITE_OK) return fail(failure_text());
  m_db = nullptr;
  return {};
}

support::Status SqliteDb::exec(const char* sql) {
  if (m_db == nullptr) return fail(closed_failure());
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(failure_text());
  return {};
}

// The pointer belongs to the cache and dies with close. Only the first statement in the text is
// compiled; batches go through exec.
support::Result<Statement*> SqliteDb::prepare(const std::string& sql) {
  if (auto it = m_statements.find(sql); it != m_statements.end()) return it->second.get();
  if (m_db == nullptr) return fail(closed_failure());
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return fail(failure_text());
  }
  auto owned = std::unique_ptr<Statement>(new Statement(*this, stmt));
  Statement* out = owned.get();
  m_statements.emplace(sql, std::move(owned));
  return out;
}

support::Status SqliteDb::run(const std::string& sql, const std::vector<SqlValue>& params) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = (*stmt)->bind(params); !bound) return bound;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
  }
  (*stmt)->reset();
  return {};
}

int64_t SqliteDb::last_insert_rowid() const {
  return m_db != nullptr ? sqlite3_last_insert_rowid(m_db) : 0;
}

std::string SqliteDb::closed_failure() {
  m_last_failure = SQLITE_MISUSE;
  return std::string(kClosedText);
}

std::string SqliteDb::failure_text() {
  m_last_failure = sqlite3_extended_errcode(m_db);
  return sqlite3_errmsg(m_db);
}

}  // namespace chat::store
