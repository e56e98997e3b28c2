// The look at chat.db and its journal before SQLite opens them. SQLite takes a database file of
// no bytes for a new, empty database, and throws away a journal (chat.db-wal) whose header is not
// its own at the first write, with every commit in it; either would replace the person's chats
// without a word. Such a file is moved aside as it is, never written to, and the person told at
// start.
//
// No state; call it once, before the store is opened, while nothing else uses the files.
#pragma once

#include <filesystem>

#include "support/result.h"
#include "support/startup_notices.h"

namespace chat::store {

// A chat.db of zero bytes becomes chat.db.bad-<ms> (with its journal beside it as
// chat.db.bad-<ms>-wal, SQLite's name for that file's journal); a journal whose header is not
// SQLite's becomes chat.db-wal.bad-<ms>. Each adds a notice to `notices`. Fails, having moved
// nothing it could not, when a file cannot be looked at or moved: "could not open the chat history
// (.../chat.db): <why>".
[[nodiscard]] support::Status set_aside_untrusted_store(const std::filesystem::path& db_path,
                                                        support::StartupNotices* notices);

}  // namespace chat::store
