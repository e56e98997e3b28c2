#include "supervisor/state.h"

#include "project/registry_json.h"

namespace supervisor {

std::string_view to_text(Phase phase) {
  switch (phase) {
    case Phase::Idle:
      return "idle";
    case Phase::Running:
      return "running";
    case Phase::Passing:
      return "passing";
    case Phase::Failing:
      return "failing";
    case Phase::Fixing:
      return "fixing";
    case Phase::AwaitingPush:
      return "awaiting_push";
    case Phase::Exhausted:
      return "exhausted";
  }
  return "idle";
}

Phase phase_from_rollup(const std::optional<git::PrStatus>& pr) {
  if (!pr) return Phase::Idle;
  if (pr->rollup == "success") return Phase::Passing;
  if (pr->rollup == "failure") return Phase::Failing;
  return Phase::Idle;
}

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

PrPayload pr_payload(const std::string& workspace_id, const WsRuntime& entry) {
  return PrPayload{.workspace_id = workspace_id,
                   .status = entry.pr,
                   .phase = entry.phase,
                   .attempts = entry.attempts,
                   .mode = entry.mode,
                   .error = entry.error};
}

SessionPayload session_payload(const std::string& workspace_id, const WsRuntime& entry) {
  return SessionPayload{.workspace_id = workspace_id,
                        .working = entry.working,
                        .awaiting_input = entry.awaiting_input,
                        .needs_attention = entry.needs_attention,
                        .error = entry.error};
}

namespace {
support::Json optional_text(const std::optional<std::string>& text) {
  return text ? support::Json(*text) : support::Json(nullptr);
}
}  // namespace

void to_json(support::Json& j, Phase phase) { j = std::string(to_text(phase)); }

void to_json(support::Json& j, const PrPayload& payload) {
  j = support::Json::object();
  j["workspaceId"] = payload.workspace_id;
  j["status"] = payload.status ? support::Json(*payload.status) : support::Json(nullptr);
  j["phase"] = payload.phase;
  j["attempts"] = payload.attempts;
  j["mode"] = std::string(project::to_text(payload.mode));
  j["error"] = optional_text(payload.error);
}

void to_json(support::Json& j, const SessionPayload& payload) {
  j = support::Json::object();
  j["workspaceId"] = payload.workspace_id;
  j["activity"] = payload.working ? "working" : "idle";
  j["awaitingInput"] = payload.awaiting_input;
  j["needsAttention"] = payload.needs_attention;
  j["error"] = optional_text(payload.error);
}

void to_json(support::Json& j, const NotifyPayload& payload) {
  j = support::Json::object();
  j["workspaceId"] = payload.workspace_id;
  j["kind"] = payload.kind == NoticeKind::AwaitingInput ? "awaiting_input" : "turn_done";
}

}  // namespace supervisor
