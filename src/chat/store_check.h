// The look at chat.db and its journal before SQLite opens them, and the open that follows it.
// SQLite takes a database file of no bytes for a new, empty database, and throws away a journal
// (chat.db-wal) whose header is not its own at the first write, with every commit in it; a file
// that is no SQLite database at all (other bytes in its place) it refuses at every start, which
// would keep the person from their projects. Such a file is moved aside as it is, never written
// to, a new chat history started, and the person told at start. A symbolic link standing at
// chat.db, its journal or its index is refused, its target never opened: nothing in the data
// folder is opened through one.
//
// No state; call it once, at start, while nothing else uses the files.
#pragma once

#include <filesystem>
#include <memory>

#include "chat/store.h"
#include "support/result.h"
#include "support/startup_notices.h"

namespace chat::store {

// Opens chat.db as ChatDb::open does, after this look:
//   - a link at chat.db, chat.db-wal or chat.db-shm fails the open with "<path> is a symbolic
//     link; Grovekeep opens its files only inside its own folder", and nothing is touched;
//   - a chat.db of zero bytes, or one that is no SQLite database (its header is not SQLite's, or
//     SQLite finds no database in it at open), becomes chat.db.bad-<ms>, its journal and index
//     beside it as chat.db.bad-<ms>-wal and -shm (SQLite's names for that file's), and a new
//     chat.db is made;
//   - a journal whose header is not SQLite's becomes chat.db-wal.bad-<ms>.
// Each adds a notice to `notices` naming the kept file, once the store is open. Bytes an earlier
// start kept already are not kept twice, and at most support::kKeptPerFile are kept of each
// (kept_aside.h). A failed open moves back what it moved and removes what it made, so that the
// next start finds what this one found; its text is ChatDb::open's, or "could not open the chat
// history (.../chat.db): <why>" when a file could not be looked at or moved.
[[nodiscard]] support::Result<std::unique_ptr<ChatDb>> open_checked_store(
    const std::filesystem::path& db_path, support::StartupNotices* notices);

// The look alone, with what it keeps settled at once: what open_checked_store does before SQLite
// opens the files.
[[nodiscard]] support::Status set_aside_untrusted_store(const std::filesystem::path& db_path,
                                                        support::StartupNotices* notices);

}  // namespace chat::store
