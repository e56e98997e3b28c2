// `WorkspaceTracker`: the supervisor proper, behind the `Supervisor` handle: what it knows of
// every workspace (its pull request, checks and the agent's turns) and the work that keeps that
// current.
//
// It owns the runtime entry of every workspace it has seen (kept for the life of the process,
// never stored) and the id of the workspace on screen, and runs the reconcile passes and the turn
// listener. Every public member may be called from any thread.
//
// Locks, each guarding the fields declared after it:
//   - `m_pass_mutex` is held for a whole pass, across its GitHub requests and registry calls, on
//     purpose: passes never overlap, so an older answer can never overwrite a newer one.
//   - `m_emit_mutex` is held while a state payload is built, recorded and sent, so the events of
//     one workspace leave in the order their state changed. Lock order: `m_emit_mutex`, then
//     `m_runtime_mutex`; `m_runtime_mutex`, then the registry's own lock (sidebar snapshot only).
//   - `m_active_mutex` is never held together with another lock of the supervisor.
// No lock but `m_pass_mutex` is held across a request, a registry call or a chat send.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git/pr_status.h"
#include "project/records.h"
#include "project/registry.h"
#include "supervisor/peers.h"
#include "supervisor/state.h"
#include "support/emitter.h"
#include "support/runtime.h"

namespace supervisor {

inline constexpr std::chrono::milliseconds kLoopPause{5'000};
inline constexpr int64_t kFastPollMs = 15'000;
inline constexpr int64_t kSlowPollMs = 180'000;
inline constexpr std::string_view kTurnFailedText = "the last turn failed";
inline constexpr std::string_view kAutofixDisplayText = "Fixing CI failures\u2026";

// One registry workspace as a pass sees it.
struct DesiredWs {
  std::optional<int64_t> pr_number;
  std::string id;
  std::string path;
  std::string root;
  std::optional<std::string> branch;
  std::optional<std::string> account_id;
  std::optional<git::PrStatus> pr;
  bool is_worktree = false;
  bool pr_is_fork = false;
  bool slow_poll = false;  // neither on screen nor under auto-fix
  project::AutofixMode autofix_mode = project::AutofixMode::Off;
};

class WorkspaceTracker : public std::enable_shared_from_this<WorkspaceTracker> {
 public:
  WorkspaceTracker(const support::Emitter& emitter, support::Runtime& runtime,
                   project::Registry& registry, Peers peers);
  ~WorkspaceTracker();
  WorkspaceTracker(const WorkspaceTracker&) = delete;
  WorkspaceTracker& operator=(const WorkspaceTracker&) = delete;

  // Background work.
  void spawn();
  // Starts a pass on the blocking pool and returns at once. Asked for while a pass runs, it runs
  // once after that pass (several such asks share that one run).
  void request_pass();
  // Ends the loop and the listener and waits for both and for a running pass. Idempotent.
  void stop();
  // Waits until no pass is running or asked for.
  void wait_idle();

  // One pass on the calling thread (after any pass that is running).
  void reconcile();
  std::vector<DesiredWs> snapshot_desired() const;

  void on_turn_event(const TurnEvent& event);
  void emit_pr(const std::string& workspace_id);

  void set_active(const std::optional<std::string>& workspace_id);
  void note_autofix_mode(const std::string& workspace_id, project::AutofixMode mode);
  void poke(const std::string& workspace_id);
  void poke_all();
  std::vector<WorkspaceStatus> sidebar_snapshot() const;

  // A copy of the workspace's entry; none before the supervisor saw it.
  std::optional<WsRuntime> entry(const std::string& workspace_id) const;

 private:
  void handle_workspace(const DesiredWs& ws);
  PrLookup poll_pipeline(const DesiredWs& ws, std::string& target);
  void start_autofix(const DesiredWs& ws, project::AutofixMode mode, const std::string& prompt,
                     uint32_t attempts_before, const std::optional<std::string>& fix_head_before);
  void drive_passes();
  static void listen(const std::weak_ptr<WorkspaceTracker>& weak,
                     support::Broadcast<TurnEvent>::Receiver turns);
  static void finish_listening(const std::shared_ptr<WorkspaceTracker>& self);
  // Both expect m_emit_mutex held.
  void emit_pr_locked(const std::string& workspace_id);
  void emit_session_locked(const std::string& workspace_id);
  void send_event(std::string_view name, const support::Json& payload) const;

  const support::Emitter& m_emitter;
  support::Runtime& m_rt;
  project::Registry& m_registry;
  Peers m_peers;
  std::atomic<bool> m_stopping{false};

  std::mutex m_pass_mutex;  // held across one whole pass

  std::mutex m_driver_mutex;
  std::condition_variable m_driver_cv;
  bool m_driver_running = false;  // a task runs passes
  bool m_rerun = false;           // a pass was asked for while one ran
  bool m_loop_on = false;         // spawn() was called: re-arm the loop after each pass
  bool m_listener_running = false;
  support::TimerHandle m_loop_timer;

  std::mutex m_emit_mutex;

  mutable std::mutex m_runtime_mutex;
  std::map<std::string, WsRuntime> m_runtime;

  mutable std::mutex m_active_mutex;
  std::optional<std::string> m_active;
};

}  // namespace supervisor
