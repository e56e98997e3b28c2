// The supervisor's per-workspace runtime state and the payloads it announces to the page.
//
// Plain values, kept in memory only (nothing here is stored on disk). The payload builders and
// JSON writers are pure and may be called from any thread; the entries themselves are guarded by
// the supervisor's runtime lock (supervisor/workspace_tracker.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "git/pr_status.h"
#include "project/records.h"
#include "support/json/json.h"
#include "support/json/record.h"

namespace supervisor {

// Where a workspace's checks and its auto-fix stand.
enum class Phase : uint8_t { Idle, Running, Passing, Failing, Fixing, AwaitingPush, Exhausted };

constexpr auto json_vocabulary(Phase) {
  return support::vocabulary<Phase>("idle", "running", "passing", "failing", "fixing",
                                    "awaiting_push", "exhausted");
}
using support::to_text;

// The phase a stored status shows before the supervisor polled it itself: checks that passed
// pass, failed ones fail, anything else (or no status) is idle.
inline Phase phase_from_rollup(const std::optional<git::PrStatus>& pr) {
  if (!pr) return Phase::Idle;
  if (pr->rollup == git::Rollup::Success) return Phase::Passing;
  if (pr->rollup == git::Rollup::Failure) return Phase::Failing;
  return Phase::Idle;
}

struct PrPayload {
  std::string workspace_id;
  std::optional<git::PrStatus> status;
  Phase phase = Phase::Idle;
  uint32_t attempts = 0;
  project::AutofixMode mode = project::AutofixMode::Off;
  std::optional<std::string> error;

  bool operator==(const PrPayload&) const = default;
};

// "workspace:pr"
constexpr auto json_fields(std::type_identity<PrPayload>) {
  return support::record<PrPayload>("struct PrPayload")
      .member("workspaceId", &PrPayload::workspace_id)
      .member("status", &PrPayload::status)
      .member("phase", &PrPayload::phase)
      .member("attempts", &PrPayload::attempts)
      .member("mode", &PrPayload::mode)
      .member("error", &PrPayload::error);
}

struct SessionPayload {
  std::string workspace_id;
  bool working = false;  // "activity": "working" or "idle"
  bool awaiting_input = false;
  bool needs_attention = false;
  std::optional<std::string> error;

  bool operator==(const SessionPayload&) const = default;
};

// "activity": whether the agent is working on a turn.
struct ActivityText {
  support::Json write(bool working) const { return working ? "working" : "idle"; }
};

// "workspace:session"
constexpr auto json_fields(std::type_identity<SessionPayload>) {
  return support::record<SessionPayload>("struct SessionPayload")
      .member("workspaceId", &SessionPayload::workspace_id)
      .member("activity", &SessionPayload::working, ActivityText{})
      .member("awaitingInput", &SessionPayload::awaiting_input)
      .member("needsAttention", &SessionPayload::needs_attention)
      .member("error", &SessionPayload::error);
}

enum class NoticeKind : uint8_t { AwaitingInput, TurnDone };

constexpr auto json_vocabulary(NoticeKind) {
  return support::vocabulary<NoticeKind>("awaiting_input", "turn_done");
}

struct NotifyPayload {
  std::string workspace_id;
  NoticeKind kind = NoticeKind::TurnDone;
};

constexpr auto json_fields(std::type_identity<NotifyPayload>) {
  return support::record<NotifyPayload>("struct NotifyPayload")
      .member("workspaceId", &NotifyPayload::workspace_id)
      .member("kind", &NotifyPayload::kind);
}

// One sidebar row's status; the sidebar command places the two payloads under its own keys.
struct WorkspaceStatus {
  PrPayload pr;
  SessionPayload session;
};

// The status of a workspace the supervisor holds nothing for yet: idle, the phase of its stored
// status's roll-up, no attempts and no error.
WorkspaceStatus default_status(const project::Workspace& workspace);

struct WsRuntime {
  std::optional<std::string> error;  // last poll error, or "the last turn failed"
  std::optional<git::PrStatus> pr;
  std::optional<std::string> fix_head;  // head commit the last auto-fix turn was started for
  // An "auto" fix whose send failed (the agent could not start, say): that head is not sent again
  // until the head, the mode or the agent's activity changes, so a lasting failure is not retried
  // at every poll.
  std::optional<std::string> unsent_head;
  std::optional<std::string> unsent_error;  // the send's failure, shown again at each poll
  std::optional<SessionPayload> last_session;
  std::optional<PrPayload> last_pr;
  std::optional<int64_t> last_poll;  // monotonic milliseconds; none: due at once
  uint32_t attempts = 0;             // "super" turns started since the checks last passed
  bool working = false;
  bool awaiting_input = false;
  bool needs_attention = false;
  project::AutofixMode mode = project::AutofixMode::Off;
  Phase phase = Phase::Idle;
};

PrPayload pr_payload(const std::string& workspace_id, const WsRuntime& entry);
SessionPayload session_payload(const std::string& workspace_id, const WsRuntime& entry);

// `support::Json j = payload;` for the payloads above.
using support::to_json;

}  // namespace supervisor
