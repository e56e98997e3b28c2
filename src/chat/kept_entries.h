// `KeptEntries`: the entries chat.db does not hold as the chat shows them, because a write of
// them was refused (a full disk, say). For each entry whose rewrite failed, its newest state; for
// each entry whose insert failed, the entry with the seq it was shown under and will be stored
// under. While kept they are the truth: pages are served from them, and `land` writes them again
// until chat.db takes them. They live as long as the process; what is still kept when it ends is
// lost.
//
// It also follows the line that told the person of a workspace's kept answer: once every answer
// rewrite of that workspace has landed, the line is handed back (`take_resolved`) to be rewritten
// to say the answer was saved.
//
// Not thread-safe: the chat manager keeps it under its database lock, since every change of it
// goes with a write to chat.db. Inserts land in the order they were kept and before any new
// insert, so the seqs they were shown under are still free when they land.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/model.h"
#include "chat/store.h"
#include "support/result.h"

namespace chat::manager {

class KeptEntries {
 public:
  // The rewrite of the workspace's `entry` was refused: it replaces what was kept of it. True when
  // it is the workspace's first kept rewrite since all of them landed (the time to tell the
  // person, once).
  bool keep_rewrite(const std::string& workspace_id, model::Entry entry);
  // The refused rewrite of a line of the chat's own (not an answer): kept like an answer's, but
  // nobody is told of it and the workspace's answers do not wait for it.
  void keep_line_rewrite(const std::string& workspace_id, model::Entry entry);
  // A rewrite of the entry landed: what was kept of it is older and forgotten.
  void rewritten(const std::string& entry_id);

  // The line (its seq set) that told the person of the workspace's kept answers. When they have
  // all landed already, the next take_resolved hands it back at once.
  struct Notice {
    std::string workspace_id;
    std::string conversation_id;
    model::SystemEntry line;
  };
  void note_notice(Notice notice);
  // The lines whose workspace's answers have all landed since the last call, oldest first.
  std::vector<Notice> take_resolved();
  // Replaces a kept insert with the same entry id by `entry` (under the seq it was kept with);
  // false when no such insert is kept.
  bool replace_insert(const model::Entry& entry);
  // The insert of `entry` into the conversation was refused: it is kept under the seq chat.db
  // gives next (`next_seq`, 0 when that could not be read) or, when inserts are kept already,
  // the one after the last of them. Returns that seq.
  int64_t keep_insert(const std::string& conversation_id, model::Entry entry, int64_t next_seq);

  // Writes the kept inserts in order, stopping at the first that is refused; a new insert may
  // follow only when this succeeds. The refusal's text otherwise.
  [[nodiscard]] support::Status land_inserts(store::ChatDb& db);
  // Writes everything kept: the inserts, then the rewrites. Whether anything is still kept.
  bool land(store::ChatDb& db);

  bool empty() const { return m_rewrites.empty() && m_inserts.empty(); }
  size_t size() const { return m_rewrites.size() + m_inserts.size(); }
  // The kept rewrites, for a page to show in place of their stored rows.
  std::vector<store::ChatDb::EntryText> rewrite_texts() const;
  // The conversation's kept inserts, oldest first, as the newest page ends with them.
  std::vector<store::ChatDb::EntryText> insert_texts(const std::string& conversation_id) const;

 private:
  struct Rewrite {
    std::string workspace_id;
    model::Entry entry;
    bool answer = true;  // else a line of the chat's own (keep_line_rewrite)
  };
  struct Insert {
    std::string conversation_id;
    model::Entry entry;  // with the seq it is shown under
  };
  using Rewrites = std::map<std::string, Rewrite>;  // by entry id
  // Lands one kept insert; its refusal when it must stay kept.
  support::Status land_insert(store::ChatDb& db, const Insert& insert);
  // Drops a rewrite that landed; the workspace may be told again once it has none kept.
  Rewrites::iterator forget(Rewrites::iterator it);

  Rewrites m_rewrites;
  std::deque<Insert> m_inserts;  // in the order they were kept
  std::set<std::string> m_told;  // workspaces told since their rewrites last landed
  std::map<std::string, Notice> m_notices;  // by workspace id: the line that told it
  std::vector<Notice> m_resolved;           // lines whose answers all landed, oldest first
};

}  // namespace chat::manager
