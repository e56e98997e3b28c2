// What the supervisor reaches of the other services, each through its small interface: GitHub's
// pull requests, the chat's turns and the usage events (each declared in this folder, which the
// services implement), and a clock. The application passes the real services, tests pass stand-ins;
// each must outlive the supervisor. Every one may be called from any thread. None is called with
// the tracker's state locks held (its runtime, active and emit locks); a pass holds only its pass
// lock across them, which keeps two passes from overlapping, so a peer may call into the
// supervisor's control but must not wait for a pass.
#pragma once

#include <cstdint>
#include <functional>

#include "supervisor/autofix_turns.h"
#include "supervisor/pull_request_lookup.h"
#include "supervisor/usage_events.h"

namespace supervisor {

struct Peers {
  PullRequestLookup& pull_requests;
  AutofixTurns& chat;
  UsageEvents* usage = nullptr;             // none: no usage events
  std::function<int64_t()> clock;           // monotonic milliseconds; the steady clock when empty
};

}  // namespace supervisor
