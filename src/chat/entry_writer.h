// `EntryWriter`: the one thread that writes running turns' entries to chat.db, so the chat's
// event thread never waits for SQLite and never copies a long answer for a write.
//
// The writer keeps its own copy of each running turn's entry, fed with the changes the event
// thread makes (a piece of text, one block). Requests are handled in the order they were made; a
// write request that has a later one for the same entry behind it when the writer gets to it is
// dropped, so writes that pile up while one runs collapse into one write of the newest state.
//
// A write chat.db refuses is the store's to keep (see KeptEntries); the writer has what was kept
// written again after every batch it writes, every `retry_interval` while anything is kept, and
// once more when it stops.
//
// Every member may be called from any thread. The writer's lock is a leaf: nothing else is taken
// while it is held, so requests may be made with any lock of the caller held. The writer calls
// `Store` with none of its own locks held; `flush` waits for `Store`, so its caller must hold no
// lock that `Store` takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "chat/assembler.h"
#include "chat/model.h"

namespace chat::manager {

class EntryWriter {
 public:
  // Writes one entry (an assistant entry, its summary computed) of the workspace to chat.db; a
  // failure is the store's to keep and report, the writer goes on with the next request.
  using Store = std::function<void(const std::string& workspace_id, const model::Entry& entry)>;
  // Writes again what chat.db refused before; whether anything is still not written.
  using Retry = std::function<bool()>;

  // Starts the writer thread.
  EntryWriter(Store store, Retry retry, std::chrono::milliseconds retry_interval);
  // Stops the writer once every request made so far is written (or kept).
  ~EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // The running turn's entry as it starts; the writer's copy from here on.
  void begin(const std::string& workspace_id, const model::AssistantEntry& entry);
  // One change the assembler made to block `change.index` of the entry (`block` is that block
  // after the change).
  void change(const std::string& workspace_id, const std::string& entry_id,
              const assembler::BlockChange& change, const model::Block& block);
  // Writes the writer's copy of the entry as it stands.
  void write_now(const std::string& workspace_id, const std::string& entry_id);
  // Writes the turn's final entry and forgets the copy.
  void write_final(const std::string& workspace_id, model::AssistantEntry entry);
  // Returns once every request made before the call is in chat.db; at once after `stop`.
  void flush();
  // A write made elsewhere was refused and kept: the writer tries it again in `retry_interval`.
  void refused();
  // Whether a final entry of the workspace is still on its way to chat.db.
  bool final_unwritten(const std::string& workspace_id);
  // Writes what was requested, tries once more what was refused, and ends the thread. Idempotent.
  void stop();

 private:
  struct Begin {
    model::AssistantEntry entry;
  };
  struct Change {
    size_t index = 0;
    std::optional<std::string> appended;  // else `block` replaces (or adds) the block
    std::optional<model::Block> block;
  };
  struct Now {};
  struct Final {
    model::AssistantEntry entry;
  };
  struct Barrier {
    std::shared_ptr<std::promise<void>> reached;
  };
  struct Item {
    std::string workspace_id;
    std::string entry_id;
    std::variant<Begin, Change, Now, Final, Barrier> what;
  };

  void push(Item item);
  void run();

  const Store m_store;
  const Retry m_retry;
  const std::chrono::milliseconds m_retry_interval;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Item> m_queue;                       // guarded by m_mutex
  bool m_stopping = false;                        // guarded by m_mutex
  bool m_ended = false;                           // guarded by m_mutex; no request is taken now
  bool m_asked = false;                           // guarded by m_mutex; more than changes queued
  bool m_busy = false;                            // guarded by m_mutex; a batch is being written
  bool m_refused = false;                         // guarded by m_mutex; see refused()
  std::map<std::string, int> m_finals_unwritten;  // guarded by m_mutex; per workspace id

  // Last, so it starts once every field above is in place; owns the turns' copies (see run()).
  std::thread m_thread;
};

}  // namespace chat::manager
