// Pages of a workspace's chat: the one builder of what chat_open and chat_history answer.
#include <fmt/format.h>

#include "chat/manager_state.h"

namespace chat::manager {

using support::fail;
using support::Json;

namespace {

// How often a page read waits again for a turn that ended between its wait and its lock.
constexpr int kPageReadAttempts = 8;

// The page's members after "hasMore", of an open workspace's state (none for a closed one).
void append_live_members(std::string& text, const std::string& workspace_id, const ConvState* conv,
                         const std::optional<int64_t>& running_seq) {
  text += ",\"config\":";
  support::append_compact(
      text, model::to_json(conv != nullptr ? conv->config : std::vector<model::ConfigOption>{}));
  text += ",\"commands\":";
  support::append_compact(
      text, events::to_json(conv != nullptr ? conv->commands : std::vector<events::CommandInfo>{}));
  text += ",\"pendingPermissions\":";
  Json pending = Json::array();
  if (conv != nullptr) {
    for (const auto& p : conv->pending_permissions) {
      pending.push_back(events::permission_payload(workspace_id, p.request));
    }
  }
  support::append_compact(text, pending);
  text += ",\"running\":";
  if (running_seq) {
    text += fmt::format("{{\"entrySeq\":{},\"rev\":{}}}", *running_seq, conv->running->rev);
  } else {
    text += "null";
  }
  text += '}';
}

}  // namespace

std::unique_lock<std::mutex> ChatManager::State::lock_for_page(const std::string& workspace_id) {
  for (int attempt = 1;; ++attempt) {
    // What was asked to be written is in chat.db before the page is read.
    writer.flush();
    std::unique_lock lock(convs_mutex);
    // A turn that ended since the wait has its final entry still on the way; with `convs` held
    // no other turn can end, so one more wait settles it.
    if (!writer.final_unwritten(workspace_id) || attempt == kPageReadAttempts) return lock;
  }
}

support::Result<support::Json> ChatManager::page_json(const std::string& workspace_id,
                                                      std::optional<int64_t> before_seq,
                                                      int64_t limit) {
  State& in = *m_state;
  std::unique_lock convs_lock = in.lock_for_page(workspace_id);
  std::lock_guard db_lock(in.db_mutex);
  // An open workspace knows its conversation; only a closed one is looked up.
  auto state = in.convs.find(workspace_id);
  std::string id;
  if (state != in.convs.end() && !state->second.conversation_id.empty()) {
    id = state->second.conversation_id;
  } else {
    auto conversation = in.db->get_conversation(workspace_id);
    if (!conversation) return fail(store::store_error("read the chat", conversation.error().text));
    if (!*conversation) {
      std::string text = R"({"conversationId":"","entries":[],"headSeq":0,"hasMore":false)";
      append_live_members(text, workspace_id, nullptr, std::nullopt);
      return support::raw_json(text);
    }
    id = (*conversation)->id;
  }
  const ConvState* conv = state != in.convs.end() ? &state->second : nullptr;
  // From memory where chat.db lags: the running turn's entry (stored only as of its last
  // streaming write), then every entry whose write chat.db refused.
  std::vector<store::ChatDb::EntryText> instead;
  std::optional<int64_t> running_seq;
  if (conv != nullptr) {
    if (auto entry = running_entry(*conv)) {
      running_seq = entry->seq;
      instead.push_back({.seq = entry->seq, .text = model::to_json_text(model::Entry(*entry))});
    }
  }
  for (auto& kept : in.kept.rewrite_texts()) instead.push_back(std::move(kept));
  // Lines chat.db has not taken yet are the newest of their chat.
  std::vector<store::ChatDb::EntryText> unstored;
  if (!before_seq) unstored = in.kept.insert_texts(id);

  // Written as text in one piece, the stored entries copied in: the page is sent as it is.
  std::string text = "{\"conversationId\":";
  support::append_string(text, id);
  text += ",\"entries\":";
  // One row past the page tells whether there are older ones.
  const size_t take = limit > 0 ? static_cast<size_t>(limit) : 0;
  auto rows = before_seq ? in.db->append_entry_texts(text, store::kPageBefore,
                                                     {id, *before_seq, limit + 1}, take, instead)
                         : in.db->append_entry_texts(text, store::kPageNewest, {id, limit + 1},
                                                     take, instead);
  if (!rows) return fail(store::store_error("read the chat", rows.error().text));
  int64_t head_seq = 0;
  if (auto head = in.db->head_seq(id); head) {
    head_seq = *head;
  } else {
    return fail(store::store_error("read the chat", head.error().text));
  }
  if (!unstored.empty()) {
    text.pop_back();  // the entries' closing bracket
    for (const auto& entry : unstored) {
      if (text.back() != '[') text += ',';
      text += entry.text;
      head_seq = std::max(head_seq, entry.seq);
    }
    text += ']';
  }
  const bool has_more = !rows->seqs.empty() && rows->more;
  text += ",\"headSeq\":";
  text += std::to_string(head_seq);
  text += has_more ? ",\"hasMore\":true" : ",\"hasMore\":false";
  append_live_members(text, workspace_id, conv, running_seq);
  return support::raw_json(text);
}

}  // namespace chat::manager
