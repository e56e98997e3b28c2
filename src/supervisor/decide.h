// The auto-fix decision taken after every successful poll, and the instruction the agent gets
// for a fix. Neither reads anything but its arguments: `autofix_prompt` is a pure function, and
// `decide` updates the entry it is given in place (nothing else). `decide` is called with the
// supervisor's runtime lock held, which is what keeps two passes from starting two turns for one
// failure (the first sets "fixing", the second then changes nothing).
#pragma once

#include <optional>
#include <string>

#include "git/pr_status.h"
#include "project/records.h"
#include "supervisor/state.h"

namespace supervisor {

// At most this many "super" turns are started until the checks pass again.
inline constexpr uint32_t kMaxSuperAttempts = 5;

// Sets the entry's phase for the new status (and, for a fix, `fix_head` and `attempts`); returns
// the prompt when an auto-fix turn must be started now. In "auto" mode a head whose fix could not
// be sent (`unsent_head`) stays "failing" with the send's error instead.
std::optional<std::string> decide(WsRuntime& entry, const std::optional<git::PrStatus>& status,
                                  project::AutofixMode mode);

// `push` is true in "super" mode: the agent pushes the fix itself.
std::string autofix_prompt(const git::PrStatus& status, bool push);

}  // namespace supervisor
