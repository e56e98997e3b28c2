/*
 * Keeps refused writes in memory and replays them against chat.db. Rewrites sit in a map by entry
 * id, where a newer state replaces an older one; inserts sit in a queue, where order matters. A
 * rewrite leaves through `forget`, which also decides when a workspace counts as untold again and
 * when its notice moves to the resolved lines. An insert leaves from the front of the queue, once
 * `land_insert` reports that it need not be kept.
 */
#include "chat/kept_entries.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "support/log.h"

namespace chat::manager {
namespace {

// The reference points into `entry`, so it must be copied before the entry is moved or destroyed.
const std::string& id_of(const model::Entry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e.entry_id; }, entry);
}

int64_t seq_of(const model::Entry& entry) {
  return std::visit([](const auto& e) { return e.seq; }, entry);
}

void log(const std::string& message) { logx::log("chat", message); }

}  // namespace

bool KeptEntries::keep_rewrite(const std::string& workspace_id, model::Entry entry) {
  std::string id = id_of(entry);
  m_rewrites.insert_or_assign(std::move(id),
                              Rewrite{.workspace_id = workspace_id, .entry = std::move(entry)});
  // True only if the workspace was not in the set; `forget` takes it out again when its last kept
  // answer lands.
  return m_told.insert(workspace_id).second;
}

// Leaves `m_told` alone, which is why nothing is returned for the caller to announce.
void KeptEntries::keep_line_rewrite(const std::string& workspace_id, model::Entry entry) {
  std::string id = id_of(entry);
  m_rewrites.insert_or_assign(
      std::move(id), Rewrite{.workspace_id = workspace_id, .entry = std::move(entry), .answer = false});
}

// Returns the iterator after the erased one, so that `land` can erase while it loops. With answers
// A and B kept for a workspace, forgetting A changes nothing else; forgetting B clears the told
// mark and hands over the notice.
KeptEntries::Rewrites::iterator KeptEntries::forget(Rewrites::iterator it) {
  // Taken out before the erase destroys the element; both values are needed afterwards.
  std::string workspace_id = std::move(it->second.workspace_id);
  const bool answer = it->second.answer;
  it = m_rewrites.erase(it);
  if (!answer) return it;
  const bool more = std::any_of(m_rewrites.begin(), m_rewrites.end(), [&](const auto& kept) {
    return kept.second.answer && kept.second.workspace_id == workspace_id;
  });
  if (!more) {
    m_told.erase(workspace_id);
    if (auto notice = m_notices.find(workspace_id); notice != m_notices.end()) {
      m_resolved.push_back(std::move(notice->second));
      m_notices.erase(notice);
    }
  }
  return it;
}

void KeptEntries::note_notice(Notice notice) {
  // The answers can land between `keep_rewrite` and this call. `forget` then found no notice to
  // hand over, so it is resolved here or it would wait for a landing that has already happened.
  if (!m_told.contains(notice.workspace_id)) {
    m_resolved.push_back(std::move(notice));
    return;
  }
  std::string workspace_id = notice.workspace_id;
  m_notices.insert_or_assign(std::move(workspace_id), std::move(notice));
}

std::vector<KeptEntries::Notice> KeptEntries::take_resolved() { return std::exchange(m_resolved, {}); }

bool KeptEntries::replace_insert(const model::Entry& entry) {
  for (Insert& kept : m_inserts) {
    if (id_of(kept.entry) != id_of(entry)) continue;
    // The kept seq wins over the one in `entry`, as it is the one already shown and the queue
    // relies on its order.
    const int64_t seq = seq_of(kept.entry);
    kept.entry = entry;
    std::visit([seq](auto& e) { e.seq = seq; }, kept.entry);
    return true;
  }
  return false;
}

// Does nothing when no rewrite of the entry is kept, so it can follow any successful update.
void KeptEntries::rewritten(const std::string& entry_id) {
  if (auto it = m_rewrites.find(entry_id); it != m_rewrites.end()) forget(it);
}

int64_t KeptEntries::keep_insert(const std::string& conversation_id, model::Entry entry,
                                 int64_t next_seq) {
  int64_t seq = next_seq;
  // Kept inserts are not in chat.db, so its next seq does not count them. With `next_seq` 12 and a
  // last kept seq of 14, the entry gets 15; with an empty queue it gets 12.
  if (!m_inserts.empty()) seq = std::max(seq, seq_of(m_inserts.back().entry) + 1);
  std::visit([seq](auto& e) { e.seq = seq; }, entry);
  m_inserts.push_back({.conversation_id = conversation_id, .entry = std::move(entry)});
  return seq;
}

// Success means the insert can leave the queue, which includes one that is stored already or can
// never be stored.
support::Status KeptEntries::land_insert(store::ChatDb& db, const Insert& insert) {
  const int64_t seq = seq_of(insert.entry);
  // Without a seq of its own (chat.db could not even be read when it was kept) it takes the next.
  if (seq <= 0) {
    auto stored = db.insert_entry(insert.conversation_id, insert.entry);
    if (!stored) return support::fail(std::move(stored.error()));
    return {};
  }
  auto stored = db.insert_entry_at(insert.conversation_id, insert.entry, seq);
  if (stored) return {};
  // Sorts refusals that a retry cannot cure from those that may pass.
  switch (db.last_failure_code()) {
    case SQLITE_CONSTRAINT_UNIQUE:
      // Its entry id is stored already: a write reported as failed had landed after all.
      return {};
    case SQLITE_CONSTRAINT_PRIMARYKEY: {
      // Another writer of chat.db took the seq; stored under the next one, it shows there from
      // the next page on.
      log(fmt::format("kept entry {}: seq {} is taken, stored under the next one",
                      id_of(insert.entry), seq));
      // If this is refused too, the insert stays queued under its old seq and the next attempt
      // comes through here again.
      auto next = db.insert_entry(insert.conversation_id, insert.entry);
      if (!next) return support::fail(std::move(next.error()));
      return {};
    }
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      // Its conversation is gone from chat.db: it can never land, and must not hold back the rest.
      log(fmt::format("kept entry {} dropped, its conversation is not in chat.db: {}",
                      id_of(insert.entry), stored.error()));
      return {};
    default:
      // Any other refusal, a full disk for one, may pass, so the insert stays at the front and
      // holds back those behind it.
      return stored;
  }
}

support::Status KeptEntries::land_inserts(store::ChatDb& db) {
  while (!m_inserts.empty()) {
    if (auto landed = land_insert(db, m_inserts.front()); !landed) return landed;
    // Removed only after it landed, so a refusal leaves the queue ready to resume at the same
    // entry.
    m_inserts.pop_front();
  }
  return {};
}

// A refused insert does not stop the rewrites, and one refused rewrite does not stop the next:
// they change separate rows, so their order does not matter.
bool KeptEntries::land(store::ChatDb& db) {
  (void)land_inserts(db);
  for (auto it = m_rewrites.begin(); it != m_rewrites.end();) {
    it = db.update_entry(it->second.entry) ? forget(it) : std::next(it);
  }
  return !empty();
}

// Covers all workspaces and follows the order of entry ids, so rows have to be matched by seq, not
// by position.
std::vector<store::ChatDb::EntryText> KeptEntries::rewrite_texts() const {
  std::vector<store::ChatDb::EntryText> out;
  for (const auto& [id, kept] : m_rewrites) {
    out.push_back({.seq = seq_of(kept.entry), .text = model::to_json_text(kept.entry)});
  }
  return out;
}

// The queue's seqs only rise, so the result is in seq order as well.
std::vector<store::ChatDb::EntryText> KeptEntries::insert_texts(
    const std::string& conversation_id) const {
  std::vector<store::ChatDb::EntryText> out;
  for (const Insert& kept : m_inserts) {
    if (kept.conversation_id != conversation_id) continue;
    out.push_back({.seq = seq_of(kept.entry), .text = model::to_json_text(kept.entry)});
  }
  return out;
}

}  // namespace chat::manager
