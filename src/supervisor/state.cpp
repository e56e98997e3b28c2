/*
 * Builds the values announced to the page, either from a stored workspace record when there is no
 * runtime entry or by copying fields out of a live entry.
 */
#include "supervisor/state.h"

namespace supervisor {

WorkspaceStatus default_status(const project::Workspace& workspace) {
  return WorkspaceStatus{
      .pr = PrPayload{.workspace_id = workspace.id,
                      .status = workspace.pr,
                      .phase = phase_from_rollup(workspace.pr),
                      .attempts = 0,
                      .mode = workspace.autofix_mode,
                      .error = std::nullopt},
      .session = SessionPayload{.workspace_id = workspace.id},
  };
}

// Reads several fields of the entry, so pass a copy or hold the runtime lock.
PrPayload pr_payload(const std::string& workspace_id, const WsRuntime& entry) {
  return PrPayload{.workspace_id = workspace_id,
                   .status = entry.pr,
                   .phase = entry.phase,
                   .attempts = entry.attempts,
                   .mode = entry.mode,
                   .error = entry.error};
}

// The entry has one error field, so a failed poll or a failed turn shows in this payload and in
// the pull-request one alike.
SessionPayload session_payload(const std::string& workspace_id, const WsRuntime& entry) {
  return SessionPayload{.workspace_id = workspace_id,
                        .working = entry.working,
                        .awaiting_input = entry.awaiting_input,
                        .needs_attention = entry.needs_attention,
                        .error = entry.error};
}

}  // namespace supervisor
