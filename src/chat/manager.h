// The chat service: one conversation per workspace in chat.db, one agent engine per open
// workspace, the turns that run between them, and the events and turn broadcast that report them.
//
// One instance per application, created by `open` and owned by the application; every public
// member may be called from any thread. Threads: one event thread (the only reader of the engines'
// events; it handles one event at a time, in arrival order, database writes included) and one
// small forwarding thread per engine instance, which tags that engine's events with its generation
// and ends when the engine and its prompt tasks are gone.
//
// Locks: the map of workspace states (`convs`) is taken before the database lock and before the
// registry's lock; the database lock alone is taken only with `convs` released. Only
// `generate_title` waits for anything but these locks, and it waits with none held.
//
// Every engine instance has a generation: events of an engine that a new session or a close has
// replaced are dropped (a stale permission request is answered with none), so they can never touch
// a later turn. A turn runs from `send` until its engine reports its end, its engine closes, or a
// new session or a close ends it as cancelled.
//
// A write chat.db refuses (a full disk, say) loses nothing while the process runs: an entry whose
// rewrite or a system line whose insert is refused is kept in memory, pages are served from it,
// and it is written again until it lands (after the next write, on a timer, and at exit). The
// first answer of a workspace that cannot be saved is told once, as a system line and as
// "chat:unsaved"; once the workspace's kept answers have landed the line is rewritten to say the
// answer was saved, and "chat:saved" is emitted. A line an earlier run left unresolved is
// resolved at the next start: saved, or lost when Grovekeep was closed first. A message that
// cannot be stored is refused with a text that names chat.db.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_host.h"
#include "chat/events.h"
#include "chat/model.h"
#include "engine/engine.h"
#include "supervisor/autofix_turns.h"
#include "support/channel.h"
#include "support/emitter.h"
#include "support/json/json.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/startup_notices.h"

namespace project {
class Registry;
}

namespace chat::manager {

// The turns' progress as the supervisor follows it (supervisor/autofix_turns.h).
using supervisor::TurnEvent;

struct ChatOptions {
  // Milliseconds since the Unix epoch for records (0 before the epoch); default: the system clock.
  std::function<int64_t()> now_ms;
  // Monotonic milliseconds for the streaming-write throttle; default: the steady clock.
  std::function<int64_t()> monotonic_ms;
  // How long a title request waits for the agent before it gives none.
  std::chrono::milliseconds title_timeout = std::chrono::seconds(120);
  // How long a cancelled turn may go on before the chat ends it and the agent itself. An agent
  // may send updates while it winds a turn down; the real one answered a cancel within 0.1 to
  // 6 s, the first in a fresh agent the slowest. Ending it loses the agent's memory of the
  // conversation, so only one five times past the slowest is taken for stuck.
  std::chrono::milliseconds cancel_grace = std::chrono::seconds(30);
  // How often what chat.db refused (an answer on a full disk) is written again while the chat
  // runs; it is also tried after every other write, and once more at exit.
  std::chrono::milliseconds kept_retry = std::chrono::seconds(5);
};

class ChatManager final : public supervisor::AutofixTurns {
 public:
  // Opens (creating) chat.db at `db_path`, marks turns an earlier run left unfinished as failed,
  // and starts the event thread. A chat.db of no bytes or of other bytes than a SQLite database,
  // or a journal that is not SQLite's, is moved aside first and said in a notice added to
  // `notices` (store_check.h). Fails with a text naming the file when chat.db cannot be opened,
  // configured or given its schema ("could not open the chat history (.../chat.db): database or
  // disk is full"), or is a symbolic link. `app`, `registry` and `host` (which starts the engines)
  // must outlive the manager; `runtime` too, whose timers the chat's waits are (a cancel's grace).
  [[nodiscard]] static support::Result<std::unique_ptr<ChatManager>> open(
      const std::filesystem::path& db_path, const support::Emitter& app, support::Runtime& runtime,
      project::Registry& registry, ChatHost& host, ChatOptions options = {},
      support::StartupNotices* notices = nullptr);

  ChatManager(const ChatManager&) = delete;
  ChatManager& operator=(const ChatManager&) = delete;
  // Stops the event thread and the engines.
  ~ChatManager() override;

  // Loads or creates the workspace's conversation and starts its engine when none runs.
  [[nodiscard]] support::Status ensure(const std::string& workspace_id,
                                       const std::filesystem::path& folder);

  // A page of the workspace's chat as the page is sent it: the newest `limit` entries, or the
  // `limit` entries just below `before_seq`, read at one instant. The running turn's entry is its
  // state in memory (chat.db lags it while it streams), so is an entry chat.db refused (the
  // newest page ends with the system lines it has not taken yet), every other entry is final, and
  // the permission requests are those the agent still waits on at that instant. One raw JSON piece
  // whose stored entries are copied from their text where that is the writer's form (see
  // store::ChatDb::append_entry_texts): what chat_open and chat_history answer.
  //   {"conversationId" ("" when the workspace has none), "entries" (oldest first), "headSeq",
  //    "hasMore", "config", "commands", "pendingPermissions" (chat:permission payloads, in
  //    arrival order), "running" ({"entrySeq", "rev"}: the running entry is at revision `rev`,
  //    see events::emit_block; or null)}
  [[nodiscard]] support::Result<support::Json> page_json(const std::string& workspace_id,
                                                         std::optional<int64_t> before_seq,
                                                         int64_t limit);

  // Replaces the workspace's engine with a new session (a running turn ends cancelled), adds a
  // notice when the chat was open, and emits "chat:reset".
  [[nodiscard]] support::Status new_session(const std::string& workspace_id,
                                            const std::filesystem::path& folder,
                                            model::SessionReason reason);

  // Ends the workspace's engine for good (its folder is going away): a running turn ends as
  // cancelled, open permission requests are answered with none, and the agent's whole process
  // group is killed. The stored conversation stays; a later `ensure` or `send` for the same id
  // starts a fresh engine. Nothing happens when the workspace has no engine.
  void close(const std::string& workspace_id);

  // Starts a turn: stores the user entry and a queued assistant entry, emits them and prompts the
  // engine (one image per data-URL attachment, then the text when not empty). Errors: "a turn is
  // already in progress", engine::kImagesNotAccepted (images to an agent that declared none),
  // "could not read the chat (chat.db): " or "could not save the chat (chat.db): " and the
  // database's text when the workspace's conversation cannot be loaded or made, or "could not
  // save the message (chat.db): " and the database's text;
  // nothing is stored then.
  [[nodiscard]] support::Status send(const std::string& workspace_id,
                                     const std::filesystem::path& folder,
                                     const std::string& display, const std::string& sent,
                                     const std::vector<model::Attachment>& attachments,
                                     model::TurnOrigin origin,
                                     const std::optional<std::string>& model,
                                     const std::optional<std::string>& variant,
                                     const std::optional<std::string>& agent);

  // Asks the engine to cancel the running prompt and answers open permission requests with none;
  // the turn goes on showing what the agent sends while it winds down, and ends when the engine
  // reports it. An agent that has not ended the turn `cancel_grace` after the first cancel (hung,
  // stopped) is given up: the turn ends as cancelled, the agent and every process it started are
  // ended, a notice says the restarted agent does not remember the earlier messages, and the next
  // message starts a fresh one.
  void abort(const std::string& workspace_id);

  // Answers one open permission request; none cancels it. Unknown ids are ignored.
  void answer_permission(const std::string& workspace_id, const std::string& request_id,
                         const std::optional<std::string>& option_id);

  // Changes one session option; the model and reasoning level are remembered in the registry.
  void set_config(const std::string& workspace_id, const std::string& option_id,
                  const std::string& value);

  // Asks the workspace's agent for a title and branch name; none on any failure or after
  // `title_timeout`.
  std::optional<engine::GeneratedTitle> generate_title(const std::string& workspace_id,
                                                       const std::filesystem::path& folder,
                                                       const std::string& text);

  // Handles every engine event received so far and writes the running turns as they stand, then
  // returns once all of it is in chat.db; waits at most `limit` for the event thread. What the
  // process does before it ends without running destructors: a turn that ended a moment before
  // would otherwise keep only its last streamed write.
  // A turn still running is written with the reason it ends, "Grovekeep was closed while this
  // turn ran.", which the repair at the next start keeps.
  void settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // After `settle`, at a normal exit: ends the writer (what was asked is written, what was
  // refused is tried once more) and closes chat.db, so that only chat.db remains of it (SQLite
  // checkpoints its journal and removes the -wal and -shm files). From then on nothing is
  // written: a later change is dropped, and a command that needs chat.db fails.
  void close_store();

  // The turn that auto-fix starts: `send` of origin "autofix" with nothing but the text.
  [[nodiscard]] support::Status send_autofix(const std::string& workspace_id,
                                             const std::filesystem::path& folder,
                                             const std::string& display,
                                             const std::string& text) override;

  // Every TurnEvent published from now on; a receiver more than 256 behind is told it lagged.
  support::Broadcast<TurnEvent>::Receiver subscribe_turns() override;

  struct State;

 private:
  explicit ChatManager(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace chat::manager
