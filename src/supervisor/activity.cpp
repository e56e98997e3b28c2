// The agent's activity per workspace (from the chat's turn events), the state events sent to the
// page, and the supervisor's small commands.
#include "supervisor/workspace_tracker.h"

namespace supervisor {

// Works in two stages: the workspace's entry changes under m_runtime_mutex, then the events go out
// with that lock released. m_emit_mutex spans both, so events leave in the order the states were
// recorded. A workspace without an entry gets one here.
void WorkspaceTracker::on_turn_event(const TurnEvent& event) {
  const std::string& id = event.workspace_id;
  bool on_screen = false;
  {
    std::lock_guard lock(m_active_mutex);
    on_screen = m_active && *m_active == id;
  }

  // Taken before m_runtime_mutex, as in set_active and note_autofix_mode; the reverse order could
  // deadlock.
  std::lock_guard emit(m_emit_mutex);
  std::optional<NoticeKind> notice;
  bool phase_changed = false;
  {
    std::lock_guard lock(m_runtime_mutex);
    WsRuntime& entry = m_runtime[id];
    switch (event.status) {
      case TurnStatus::Queued:
      case TurnStatus::Streaming:
        entry.working = true;
        entry.awaiting_input = false;
        entry.needs_attention = false;
        break;
      case TurnStatus::AwaitingPermission:
        // Repeated permission events notify once: the second finds awaiting_input already set.
        // Queued, Streaming or the turn's end clears it, so a later request notifies again.
        if (!entry.awaiting_input) notice = NoticeKind::AwaitingInput;
        entry.awaiting_input = true;
        if (!on_screen) entry.needs_attention = true;
        break;
      case TurnStatus::Completed:
      case TurnStatus::Cancelled:
      case TurnStatus::Failed:
        // Only a turn seen as Queued or Streaming counts as ending. Streaming, Completed,
        // Completed gives one TurnDone; the second Completed finds working false, yet still clears
        // the fields below.
        if (entry.working) {
          notice = NoticeKind::TurnDone;
          if (!on_screen) entry.needs_attention = true;
        }
        entry.working = false;
        entry.awaiting_input = false;
        // A send refused while this turn ran may go through now.
        entry.unsent_head.reset();
        entry.unsent_error.reset();
        if (event.status == TurnStatus::Failed) entry.error = std::string(kTurnFailedText);
        // A phase that has already moved on from Fixing is kept. Otherwise Super goes to Running
        // and any other mode to AwaitingPush, whichever way the turn ended.
        if (event.origin == TurnOrigin::Autofix && entry.phase == Phase::Fixing) {
          entry.phase =
              entry.mode == project::AutofixMode::Super ? Phase::Running : Phase::AwaitingPush;
          phase_changed = true;
        }
        entry.last_poll.reset();
        break;
    }
  }
  emit_session_locked(id);
  if (phase_changed) emit_pr_locked(id);
  if (notice) send_event("workspace:notify", NotifyPayload{.workspace_id = id, .kind = *notice});
}

void WorkspaceTracker::emit_pr(const std::string& workspace_id) {
  std::lock_guard emit(m_emit_mutex);
  emit_pr_locked(workspace_id);
}

// The caller holds m_emit_mutex but not m_runtime_mutex, which is taken here. Without an entry
// nothing is sent.
void WorkspaceTracker::emit_pr_locked(const std::string& workspace_id) {
  PrPayload payload;
  {
    std::lock_guard lock(m_runtime_mutex);
    auto it = m_runtime.find(workspace_id);
    if (it == m_runtime.end()) return;
    payload = pr_payload(workspace_id, it->second);
    if (it->second.last_pr && *it->second.last_pr == payload) return;
    // Recorded before sending, so an equal payload is dropped next time, even if this emission
    // fails, until last_pr is reset.
    it->second.last_pr = payload;
  }
  send_event("workspace:pr", payload);
}

// Same locking and duplicate check as emit_pr_locked, against last_session.
void WorkspaceTracker::emit_session_locked(const std::string& workspace_id) {
  SessionPayload payload;
  {
    std::lock_guard lock(m_runtime_mutex);
    auto it = m_runtime.find(workspace_id);
    if (it == m_runtime.end()) return;
    payload = session_payload(workspace_id, it->second);
    if (it->second.last_session && *it->second.last_session == payload) return;
    it->second.last_session = payload;
  }
  send_event("workspace:session", payload);
}

void WorkspaceTracker::set_active(const std::optional<std::string>& workspace_id) {
  {
    std::lock_guard lock(m_active_mutex);
    m_active = workspace_id;
  }
  if (workspace_id) {
    std::lock_guard emit(m_emit_mutex);
    {
      std::lock_guard lock(m_runtime_mutex);
      if (auto it = m_runtime.find(*workspace_id); it != m_runtime.end()) {
        it->second.needs_attention = false;
        // Forgetting both last payloads makes the calls below send the full state even when
        // nothing changed.
        it->second.last_pr.reset();
        it->second.last_session.reset();
      }
    }
    emit_pr_locked(*workspace_id);
    emit_session_locked(*workspace_id);
  }
  request_pass();
}

void WorkspaceTracker::note_autofix_mode(const std::string& workspace_id,
                                         project::AutofixMode mode) {
  {
    std::lock_guard emit(m_emit_mutex);
    {
      std::lock_guard lock(m_runtime_mutex);
      WsRuntime& entry = m_runtime[workspace_id];
      // Setting the same mode again keeps the record of the unsent message; only a real change
      // drops it.
      if (entry.mode != mode) {
        entry.unsent_head.reset();
        entry.unsent_error.reset();
      }
      entry.mode = mode;
      // The page gets a pr event for every call, even when the mode is unchanged.
      entry.last_pr.reset();
    }
    emit_pr_locked(workspace_id);
  }
  request_pass();
}

void WorkspaceTracker::poke(const std::string& workspace_id) {
  {
    std::lock_guard lock(m_runtime_mutex);
    // An unknown id creates no entry, but a pass is still requested.
    if (auto it = m_runtime.find(workspace_id); it != m_runtime.end()) it->second.last_poll.reset();
  }
  request_pass();
}

void WorkspaceTracker::poke_all() {
  {
    std::lock_guard lock(m_runtime_mutex);
    for (auto& [id, entry] : m_runtime) entry.last_poll.reset();
  }
  request_pass();
}

std::vector<WorkspaceStatus> WorkspaceTracker::sidebar_snapshot() const {
  // Held across the loop, so all rows reflect one moment of m_runtime. Rows follow the registry's
  // order, and entries whose workspace it no longer lists are left out.
  std::lock_guard lock(m_runtime_mutex);
  std::vector<WorkspaceStatus> rows;
  for (const project::Workspace& ws : m_registry.all_workspaces()) {
    if (auto it = m_runtime.find(ws.id); it != m_runtime.end()) {
      rows.push_back(WorkspaceStatus{.pr = pr_payload(ws.id, it->second),
                                     .session = session_payload(ws.id, it->second)});
      continue;
    }
    rows.push_back(default_status(ws));
  }
  return rows;
}

// Returns a copy, which the caller can read without the lock but which misses later changes.
std::optional<WsRuntime> WorkspaceTracker::entry(const std::string& workspace_id) const {
  std::lock_guard lock(m_runtime_mutex);
  auto it = m_runtime.find(workspace_id);
  if (it == m_runtime.end()) return std::nullopt;
  return it->second;
}

// Exceptions stop here, so a failing emitter cannot keep callers from their remaining steps, such
// as request_pass in set_active.
void WorkspaceTracker::send_event(std::string_view name, const support::Json& payload) const {
  try {
    m_emitter.emit(name, payload);
  } catch (...) {
    // A failed emission is ignored; the payload stays recorded as sent.
  }
}

}  // namespace supervisor
