// The look at chat.db and its journal before SQLite opens them, on real SQLite files: what SQLite
// would take for a new database, throw away or refuse is moved aside byte for byte and said at
// start, what is SQLite's own is left for it, a link planted in the folder is refused, and a start
// that fails leaves what it found for the next.
#include "chat/store_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "chat/store.h"
#include "support/kept_aside.h"
#include "support/log.h"
#include "testkit/git_repo.h"
#include "testkit/small_disk.h"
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

// `size` bytes that are no file format at all.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Every name in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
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
      {"chat.db of random bytes, with its journal",
       [&] { write_text(db_path, random_bytes(64 * 1024, 61)); },
       "The chat history could not be read",
       {random_bytes(64 * 1024, 61), journal},
       {}},
      {"chat.db another kind of file",
       [&] {
         write_text(db_path, "{\n  \"projects\": [],\n  \"workspaces\": []\n}");
         fs::remove(wal);
       },
       "The chat history could not be read",
       {"{\n  \"projects\": [],\n  \"workspaces\": []\n}"},
       {}},
      {"chat.db shorter than SQLite's header",
       [&] {
         write_text(db_path, "SQLite");
         fs::remove(wal);
       },
       "The chat history could not be read",
       {"SQLite"},
       {}},
      {"chat.db of SQLite's header and no database behind it",
       [&] {
         write_text(db_path, std::string("SQLite format 3\0", 16) + garbage);
         fs::remove(wal);
       },
       "The chat history could not be read",
       {std::string("SQLite format 3\0", 16) + garbage},
       {}},
      {"chat.db of SQLite's header and no database, with a journal of other bytes",
       [&] {
         write_text(db_path, std::string("SQLite format 3\0", 16) + garbage);
         write_text(wal, garbage);
       },
       "The chat history could not be read",
       {garbage, std::string("SQLite format 3\0", 16) + garbage},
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
    auto db = open_checked_store(db_path, &notices);
    ASSERT_TRUE(db) << db.error();
    db->reset();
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
      // The store itself, where the history before this start is.
      const auto store = std::ranges::find_if(aside, [](const fs::path& path) {
        return path.filename().string().starts_with("chat.db.bad-");
      });
      if (c.title == "The chat history could not be read" && store != aside.end())
        EXPECT_NE(notices.list()[0].text.find("The history before this start is in " +
                                              store->filename().string()),
                  std::string::npos)
            << notices.list()[0].text;
    }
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

// Another account once could write the folder and planted a link where the chat store's files
// stand, to a database of its own that anyone may write: the start is refused, naming the link,
// and the link's target is not touched at all.
TEST_F(StoreCheck, ALinkPlantedAtAFileOfTheStoreIsRefusedAndItsTargetUntouched) {
  const fs::path theirs = m_tmp.path() / "theirs";
  fs::create_directories(theirs);
  fs::copy_file(db_path, theirs / "their.db");
  fs::copy_file(wal, theirs / "their.db-wal");
  write_text(theirs / "their.db-shm", "");
  for (const char* name : {"their.db", "their.db-wal", "their.db-shm"})
    ASSERT_EQ(::chmod((theirs / name).c_str(), 0666), 0);
  struct Case {
    std::string at;      // the file of the store the link stands at
    std::string target;  // in their folder
  };
  const std::vector<Case> cases = {
      {"chat.db", "their.db"},
      {"chat.db-wal", "their.db-wal"},
      {"chat.db-shm", "their.db-shm"},
      {"chat.db", "nothing yet"},  // a dangling link: nothing may be made at its target
  };
  const std::string whole_db = read_text(db_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at + " -> " + c.target);
    for (const fs::path& aside : kept()) fs::remove(aside);
    for (const char* name : {"chat.db", "chat.db-wal", "chat.db-shm"})
      fs::remove(m_tmp.path() / name);
    if (c.at != "chat.db") write_text(db_path, whole_db);
    if (c.at == "chat.db-shm") write_text(wal, journal);
    fs::create_symlink(theirs / c.target, m_tmp.path() / c.at);
    std::map<std::string, std::pair<std::string, fs::perms>> before;
    for (const auto& entry : fs::directory_iterator(theirs))
      before[entry.path().filename().string()] = {read_text(entry.path()),
                                                  fs::status(entry.path()).permissions()};
    const std::vector<std::string> ours = names_in(m_tmp.path());

    support::StartupNotices notices;
    auto db = open_checked_store(db_path, &notices);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text, (m_tmp.path() / c.at).string() +
                                   " is a symbolic link; Grovekeep opens its files only inside "
                                   "its own folder");
    EXPECT_EQ(notices.list(), std::vector<support::StartupNotice>{});
    std::map<std::string, std::pair<std::string, fs::perms>> after;
    for (const auto& entry : fs::directory_iterator(theirs))
      after[entry.path().filename().string()] = {read_text(entry.path()),
                                                 fs::status(entry.path()).permissions()};
    EXPECT_TRUE(after == before) << "their files changed";
    EXPECT_EQ(names_in(m_tmp.path()), ours);
    EXPECT_TRUE(fs::is_symlink(m_tmp.path() / c.at));
  }
}

// The data folder itself may be the person's link to another disk: SQLite's refusal of links
// covers the store's own files, not the folder they are reached through.
TEST_F(StoreCheck, AStoreReachedThroughALinkedFolderOpens) {
  const fs::path linked = m_tmp.path() / "linked";
  fs::create_directory_symlink(m_tmp.path(), linked);
  support::StartupNotices notices;
  auto db = open_checked_store(linked / "chat.db", &notices);
  ASSERT_TRUE(db) << db.error();
  db->reset();
  EXPECT_EQ(notices.list(), std::vector<support::StartupNotice>{});
  EXPECT_EQ(column(db_path, "SELECT id FROM conversations"), std::vector<std::string>{"C1"});
  EXPECT_TRUE(kept().empty());
}

// A start on a full disk fails at the store's first write. It leaves nothing that the next
// start would take for a store to set aside: a chat.db it made is removed, and one it moved aside
// is put back, so every start finds what the first one found, and the start once there is room
// keeps it once.
TEST_F(StoreCheck, StartsThatFailOnAFullDiskLeaveWhatTheyFound) {
  struct Case {
    std::string name;
    std::string found;  // chat.db as the first start finds it; "" for none
    std::string title;  // the notice once there is room; "" for none
  };
  const std::vector<Case> cases = {
      {"a first start", "", ""},
      {"a chat.db of other bytes", random_bytes(8192, 7), "The chat history could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = testkit::SmallDisk::mount(1 << 20);
    if (!disk) {
      GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                   << disk.error();
    }
    const fs::path there = (*disk)->path() / "data" / "chat.db";
    fs::create_directories(there.parent_path());
    if (!c.found.empty()) write_text(there, c.found);
    (*disk)->fill();
    const std::vector<std::string> found = names_in(there.parent_path());
    for (int start = 0; start < 20; ++start) {
      SCOPED_TRACE("start " + std::to_string(start + 1));
      support::StartupNotices notices;
      auto db = open_checked_store(there, &notices);
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().text, "could not open the chat history (" + there.string() +
                                     "): database or disk is full");
      EXPECT_EQ(names_in(there.parent_path()), found);
      if (!c.found.empty()) EXPECT_TRUE(read_text(there) == c.found);
    }

    (*disk)->make_room();
    support::StartupNotices notices;
    auto db = open_checked_store(there, &notices);
    ASSERT_TRUE(db) << db.error();
    db->reset();
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(there.parent_path()))
      if (entry.path().filename().string().starts_with("chat.db.bad-"))
        aside.push_back(entry.path());
    if (c.title.empty()) {
      EXPECT_EQ(notices.list(), std::vector<support::StartupNotice>{});
      EXPECT_TRUE(aside.empty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(read_text(aside[0]) == c.found);
    ASSERT_EQ(notices.list().size(), 1u);
    EXPECT_EQ(notices.list()[0].title, c.title);
  }
}

// Every start finds chat.db damaged again: bytes kept before are not kept twice, and of
// different ones only the newest ten stay, what goes said in the log. The notice names the
// file that holds the bytes this start found.
TEST_F(StoreCheck, StartsThatKeepFindingADamagedStoreKeepABoundedNumber) {
  const fs::path log = m_tmp.path() / "logs" / "grovekeep.log";
  fs::create_directories(log.parent_path());
  // 600 opens of a new store, each flushed to disk: on a tmpfs where one can be mounted, so that
  // a busy disk does not make them slow.
  auto disk = testkit::SmallDisk::mount(64 << 20);
  const fs::path folder = disk ? (*disk)->path() : m_tmp.path();
  const fs::path db_path = folder / "chat.db";
  const fs::path wal = folder / "chat.db-wal";
  auto kept = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".bad-") != std::string::npos)
        found.push_back(entry.path());
    std::ranges::sort(found);
    return found;
  };
  logx::init(log);
  struct Case {
    std::string name;
    std::function<std::string(int start)> damage;  // what chat.db holds at that start
    size_t kept;                                   // how many are kept after all of them
  };
  const std::vector<Case> cases = {
      {"the same bytes every time", [](int) { return random_bytes(4096, 1); }, 1},
      {"other bytes every time", [](int start) { return random_bytes(4096, 100 + start); },
       support::kKeptPerFile},
      {"no bytes every time", [](int) { return std::string(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& aside : kept()) fs::remove(aside);
    fs::remove(wal);
    for (int start = 0; start < 200; ++start) {
      write_text(db_path, c.damage(start));
      support::StartupNotices notices;
      auto db = open_checked_store(db_path, &notices);
      ASSERT_TRUE(db) << db.error();
      db->reset();
      ASSERT_EQ(notices.list().size(), 1u);
      const std::vector<fs::path> aside = kept();
      ASSERT_LE(aside.size(), c.kept);
      // The newest is the one that holds what this start found.
      EXPECT_TRUE(read_text(aside.back()) == c.damage(start));
      ASSERT_NE(notices.list()[0].text.find(aside.back().filename().string()), std::string::npos)
          << notices.list()[0].text;
    }
    const std::vector<fs::path> aside = kept();
    ASSERT_EQ(aside.size(), c.kept);
    for (size_t i = 0; i < aside.size(); ++i)
      EXPECT_TRUE(read_text(aside[i]) == c.damage(static_cast<int>(200 - c.kept + i)));
  }
  const std::string said = read_text(log);
  size_t removed = 0;
  for (size_t at = said.find("removed "); at != std::string::npos;
       at = said.find("removed ", at + 1))
    ++removed;
  EXPECT_EQ(removed, 200 - support::kKeptPerFile);
  EXPECT_NE(said.find("[chat] removed " + (folder / "chat.db.bad-").string()), std::string::npos);
  EXPECT_NE(said.find(" with what was kept beside it, the oldest file kept of chat.db: at most 10 "
                      "are kept"),
            std::string::npos);
}

}  // namespace
}  // namespace chat::store
