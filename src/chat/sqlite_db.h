// A thin RAII layer over one SQLite connection: prepared statements with bound parameters, kept
// in a per-connection cache keyed by their exact text, and the connection's error text.
//
// Not thread-safe: the connection is opened without SQLite's internal mutex, so its owner must
// serialise every use (the chat manager holds its database lock around each call). Errors are the
// database's own text (sqlite3_errmsg); the code of the latest one stays readable, for the words
// that tell a person why a write did not land (see write_failure.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace chat::store {

// A bound parameter or a column value.
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

class SqliteDb;

// One prepared statement, owned by the connection's cache. A run binds, steps and resets it.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?1, ?2, ... in order after clearing earlier bindings and resetting the statement.
  [[nodiscard]] support::Status bind(const std::vector<SqlValue>& params);
  // True while a row is available; false when done.
  [[nodiscard]] support::Result<bool> step();
  int64_t column_int64(int index) const;
  std::optional<std::string> column_text(int index) const;  // none for NULL
  // The column's text without a copy ("" for NULL); valid until the next step or reset.
  std::string_view column_text_view(int index) const;
  void reset();

 private:
  friend class SqliteDb;
  Statement(SqliteDb& db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  SqliteDb& m_db;
  sqlite3_stmt* m_stmt;
};

class SqliteDb {
 public:
  // Opens read-write, creating the file (0600) when missing, with URI names, no internal mutex
  // and never through a symbolic link at the file; extended result codes on, busy timeout
  // 5000 ms. `created`, when given, tells whether this call made the file.
  [[nodiscard]] static support::Result<std::unique_ptr<SqliteDb>> open(
      const std::filesystem::path& path, bool* created = nullptr);
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Runs a batch of statements without parameters.
  [[nodiscard]] support::Status exec(const char* sql);
  // The cached statement for this exact text, prepared on first use.
  [[nodiscard]] support::Result<Statement*> prepare(const std::string& sql);
  // Runs a statement to its end, ignoring rows.
  [[nodiscard]] support::Status run(const std::string& sql, const std::vector<SqlValue>& params);
  int64_t last_insert_rowid() const;
  // Finalizes the statements and closes the connection (SQLite checkpoints a WAL journal and
  // removes its files when this is the last connection to the database). From then on every call
  // fails with kClosedText. SQLite's text when it refuses; the connection then stays usable.
  [[nodiscard]] support::Status close();
  static constexpr std::string_view kClosedText = "Grovekeep is closing";
  // SQLite's extended result code of the latest call of this connection that failed (what a
  // ROLLBACK after it does not change); SQLITE_OK before the first failure.
  int last_failure_code() const { return m_last_failure; }

 private:
  friend class Statement;
  explicit SqliteDb(sqlite3* db) : m_db(db) {}
  // The text of the call that just failed, its code kept for last_failure_code.
  std::string failure_text();
  // The text of a call after close, SQLITE_MISUSE kept as its code.
  std::string closed_failure();
  sqlite3* m_db;
  int m_last_failure = 0;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> m_statements;
};

}  // namespace chat::store
