// The look at chat.db and its journal before SQLite opens them, on real SQLite files: what SQLite
// would take for a new database or throw away is moved aside byte for byte and said at start, and
// what is SQLite's own is left for it.
#include "chat/store_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "chat/store.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace chat::store {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;

// The first column of every row of `sql` in the database at `path`, opened as SQLite opens it.
std::vector<std::string> column(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

class StoreCheck : public ::testing::Test {
 protected:
  // chat.db and its journal as a killed core leaves them: the conversation is in the journal
  // only, not yet copied into chat.db.
  void SetUp() override {
    const fs::path live = m_tmp.path() / "live" / "chat.db";
    fs::create_directories(live.parent_path());
    auto db = ChatDb::open(live);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->connection().exec("PRAGMA wal_autocheckpoint = 0"));
    ASSERT_TRUE((*db)->create_conversation({.id = "C1", .workspace_id = "ws", .created_at = 1}));
    fs::copy_file(live, db_path);
    fs::copy_file(fs::path(live.string() + "-wal"), wal);
    journal = read_text(wal);
    ASSERT_GT(journal.size(), 32u);
  }

  std::vector<fs::path> kept() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(m_tmp.path()))
      if (entry.path().filename().string().find(".bad-") != std::string::npos)
        found.push_back(entry.path());
    std::ranges::sort(found);
    return found;
  }

  testkit::TempDir m_tmp{"gk-store-check"};
  fs::path db_path = m_tmp.path() / "chat.db";
  fs::path wal = m_tmp.path() / "chat.db-wal";
  std::string journal;
};

TEST_F(StoreCheck, WhatSqliteWouldReplaceIsMovedAsideAndSaid) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string title;                       // of the notice; "" for none
    std::vector<std::string> kept_as;        // what stands kept aside, in name order
    std::vector<std::string> conversations;  // what the store then opens with
  };
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  const std::vector<Case> cases = {
      {"a journal of SQLite's", [] {}, "", {}, {"C1"}},
      {"an empty journal", [&] { write_text(wal, ""); }, "", {}, {}},
      {"no journal", [&] { fs::remove(wal); }, "", {}, {}},
      {"a journal of other bytes",
       [&] { write_text(wal, garbage); },
       "Part of the chat history could not be read",
       {garbage},
       {}},
      {"a journal cut inside its header",
       [&] { write_text(wal, journal.substr(0, 20)); },
       "Part of the chat history could not be read",
       {journal.substr(0, 20)},
       {}},
      {"chat.db of no bytes, with its journal",
       [&] { fs::resize_file(db_path, 0); },
       "The chat history was empty",
       {"", journal},
       {}},
      {"chat.db of no bytes alone",
       [&] {
         fs::resize_file(db_path, 0);
         fs::remove(wal);
       },
       "The chat history was empty",
       {""},
       {}},
  };
  const std::string whole_db = read_text(db_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& aside : kept()) fs::remove(aside);
    fs::remove(fs::path(db_path.string() + "-shm"));
    write_text(db_path, whole_db);
    write_text(wal, journal);
    c.damage();

    support::StartupNotices notices;
    ASSERT_TRUE(set_aside_untrusted_store(db_path, &notices));
    const std::vector<fs::path> aside = kept();
    ASSERT_EQ(aside.size(), c.kept_as.size());
    for (size_t i = 0; i < aside.size(); ++i)
      EXPECT_TRUE(read_text(aside[i]) == c.kept_as[i]) << aside[i] << " not kept as it was";
    if (c.title.empty()) {
      EXPECT_EQ(notices.list(), std::vector<support::StartupNotice>{});
    } else {
      ASSERT_EQ(notices.list().size(), 1u);
      EXPECT_EQ(notices.list()[0].id, "chat.db");
      EXPECT_EQ(notices.list()[0].title, c.title);
      for (const fs::path& path : aside)
        EXPECT_NE(notices.list()[0].text.find(path.filename().string()), std::string::npos)
            << notices.list()[0].text;
    }
    auto db = ChatDb::open(db_path);
    ASSERT_TRUE(db) << db.error();
    db->reset();
    EXPECT_EQ(column(db_path, "SELECT id FROM conversations"), c.conversations);
  }
}

TEST_F(StoreCheck, AnEmptyChatDbKeepsItsJournalBesideItUnderItsName) {
  fs::resize_file(db_path, 0);
  ASSERT_TRUE(set_aside_untrusted_store(db_path, nullptr));
  const std::vector<fs::path> aside = kept();
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside[1].string(), aside[0].string() + "-wal");
  EXPECT_TRUE(read_text(aside[1]) == journal);
  // The new database does not find the old one's journal.
  EXPECT_FALSE(fs::exists(wal));
}

}  // namespace
}  // namespace chat::store
