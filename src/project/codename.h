// Two-word codenames ("jolly-ferret") for new worktrees and quick chats. A codename is the
// worktree's branch and folder name, or the quick chat's folder name.
//
// Pure apart from the clock; callable from any thread. Uniqueness holds only against the given
// list: two creations at the same moment may draw the same name, and the git or folder step that
// follows rejects the second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "project/records.h"

namespace project {

// Nanoseconds since the Unix epoch, wrapping at 2^64; 0 before the epoch.
using NanoClock = std::function<uint64_t()>;
uint64_t system_clock_ns();

// adjective[t mod 16] "-" animal[(t / 97) mod 16].
std::string codename_for(uint64_t t);

// A codename equal to none of `taken`. After a collision the clock is read again and "-2", "-3",
// ... is appended to the freshly drawn pair; the counter keeps growing within one call.
std::string unique_codename(const std::vector<std::string>& taken,
                            const NanoClock& clock = system_clock_ns);

// The folder names of the quick chats in registry order: the taken list for a new quick chat.
std::vector<std::string> quick_chat_names(const std::vector<Workspace>& workspaces);

}  // namespace project
