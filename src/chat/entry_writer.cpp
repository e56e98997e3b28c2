// The entry writer's queue and thread. A batch is what piled up while the writer was busy; in it,
// a write of an entry with a later write (or the final entry) of the same entry behind it is
// dropped, the later one covering it.
#include "chat/entry_writer.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "chat/summary.h"
#include "support/log.h"

namespace chat::manager {

EntryWriter::EntryWriter(Store store, Retry retry, std::chrono::milliseconds retry_interval)
    : m_store(std::move(store)),
      m_retry(std::move(retry)),
      m_retry_interval(retry_interval),
      m_thread([this] { run(); }) {}

EntryWriter::~EntryWriter() { stop(); }

void EntryWriter::push(Item item) {
  // A change alone asks for no write: it waits in the queue for the write that covers it, so the
  // writer is not woken for every piece of a streamed answer.
  const bool wake = !std::holds_alternative<Change>(item.what);
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(item));
    m_asked = m_asked || wake;
  }
  if (wake) m_changed.notify_one();
}

void EntryWriter::begin(const std::string& workspace_id, const model::AssistantEntry& entry) {
  push({workspace_id, entry.entry_id, Begin{entry}});
}

void EntryWriter::change(const std::string& workspace_id, const std::string& entry_id,
                         const assembler::BlockChange& change, const model::Block& block) {
  Change c{.index = change.index, .appended = change.appended};
  if (!change.appended) c.block = block;
  push({workspace_id, entry_id, std::move(c)});
}

void EntryWriter::write_now(const std::string& workspace_id, const std::string& entry_id) {
  push({workspace_id, entry_id, Now{}});
}

void EntryWriter::write_final(const std::string& workspace_id, model::AssistantEntry entry) {
  std::string id = entry.entry_id;
  {
    std::lock_guard lock(m_mutex);
    ++m_finals_unwritten[workspace_id];
  }
  push({workspace_id, std::move(id), Final{std::move(entry)}});
}

bool EntryWriter::final_unwritten(const std::string& workspace_id) {
  std::lock_guard lock(m_mutex);
  return m_finals_unwritten.contains(workspace_id);
}

void EntryWriter::flush() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  {
    std::lock_guard lock(m_mutex);
    // Once the thread has ended nothing more is written: there is nothing to wait for.
    if ((m_queue.empty() && !m_busy) || m_ended) return;
    m_queue.push_back({{}, {}, Barrier{std::move(reached)}});
    m_asked = true;
  }
  m_changed.notify_one();
  done.wait();
}

namespace {

// A piece of text added to a text or reasoning block, as the assembler added it.
void append_text(model::Block& block, const std::string& piece) {
  if (auto* text = std::get_if<model::TextBlock>(&block)) {
    text->text += piece;
  } else if (auto* reasoning = std::get_if<model::ReasoningBlock>(&block)) {
    reasoning->text += piece;
  }
}

}  // namespace

void EntryWriter::run() {
  // The writer runs only when a processor has nothing else to do. Writing a long answer is a
  // burst of several milliseconds; at normal priority the scheduler let a woken event-path thread
  // (the agent's reader, the event loop, the bridge) wait behind it on the same processor, and
  // those waits made most of the stream's tail. An idle-priority thread gives way at once. The
  // price is paid on a machine with no processor free: writes fall behind there (and collapse
  // into fewer, newer ones), and a read that waits for them, or for chat.db, waits longer too.
  sched_param idle{};
  if (int err = pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle); err != 0) {
    logx::log("chat", fmt::format("entry writer keeps normal priority: {}", std::strerror(err)));
  }
  // The writer's own copies of the running turns' entries, by entry id, each held as the record
  // the store writes, so a write reads it in place instead of copying a long answer first.
  std::unordered_map<std::string, model::Entry> turns;
  auto store = [&](const std::string& workspace_id, model::Entry& entry) {
    auto& assistant = std::get<model::AssistantEntry>(entry);
    assistant.summary = model::compute_collapse(assistant.blocks, true);
    m_store(workspace_id, entry);
  };
  // Whether chat.db still lacks something it refused: then the writer wakes to try it again.
  bool kept = false;
  for (;;) {
    std::deque<Item> batch;
    {
      std::unique_lock lock(m_mutex);
      m_busy = false;
      auto woken = [&] { return m_stopping || m_asked || m_refused; };
      bool due = false;
      if (kept) {
        due = !m_changed.wait_for(lock, m_retry_interval, woken);
      } else {
        m_changed.wait(lock, woken);
      }
      if (std::exchange(m_refused, false)) kept = true;
      if (!m_asked && !m_stopping) {
        // Nothing asked for: the time to try again has come, or a write elsewhere was just
        // refused and the wait for that time begins.
        if (!due) continue;
        lock.unlock();
        kept = m_retry();
        continue;
      }
      if (m_queue.empty()) {
        // Stopping with every request written: what was refused gets its last chance.
        m_ended = true;
        lock.unlock();
        if (kept) m_retry();
        return;
      }
      batch.swap(m_queue);
      m_asked = false;
      m_busy = true;
    }
    // A write is covered when a later write of the same entry follows before the next barrier
    // (what a barrier waits for must be written before it is reached).
    std::vector<bool> covered(batch.size(), false);
    {
      std::map<std::string, bool> written_later;
      for (size_t i = batch.size(); i-- > 0;) {
        const auto& what = batch[i].what;
        if (std::holds_alternative<Barrier>(what)) {
          written_later.clear();
        } else if (std::holds_alternative<Now>(what) || std::holds_alternative<Final>(what)) {
          bool& later = written_later[batch[i].entry_id];
          covered[i] = later;
          later = true;
        }
      }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      Item& item = batch[i];
      std::visit(
          [&](auto& what) {
            using T = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<T, Begin>) {
              turns.insert_or_assign(item.entry_id, model::Entry(std::move(what.entry)));
            } else if constexpr (std::is_same_v<T, Change>) {
              auto it = turns.find(item.entry_id);
              if (it == turns.end()) return;
              auto& blocks = std::get<model::AssistantEntry>(it->second).blocks;
              if (what.appended) {
                if (what.index < blocks.size()) append_text(blocks[what.index], *what.appended);
              } else if (what.block) {
                if (what.index < blocks.size()) {
                  blocks[what.index] = std::move(*what.block);
                } else if (what.index == blocks.size()) {
                  blocks.push_back(std::move(*what.block));
                }
              }
            } else if constexpr (std::is_same_v<T, Now>) {
              auto it = turns.find(item.entry_id);
              if (it == turns.end() || covered[i]) return;
              store(item.workspace_id, it->second);
            } else if constexpr (std::is_same_v<T, Final>) {
              turns.erase(item.entry_id);
              model::Entry final_entry(std::move(what.entry));
              store(item.workspace_id, final_entry);
              std::lock_guard lock(m_mutex);
              if (auto it = m_finals_unwritten.find(item.workspace_id);
                  it != m_finals_unwritten.end() && --it->second <= 0) {
                m_finals_unwritten.erase(it);
              }
            } else {
              static_assert(std::is_same_v<T, Barrier>);
              what.reached->set_value();
            }
          },
          item.what);
    }
    // Room made for this batch's writes may be room for what was refused before.
    kept = m_retry();
  }
}

void EntryWriter::refused() {
  {
    std::lock_guard lock(m_mutex);
    m_refused = true;
  }
  m_changed.notify_one();
}

void EntryWriter::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace chat::manager
