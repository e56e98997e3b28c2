/*
 * Draws an adjective and an animal from a clock reading and redraws while the caller's list
 * already holds the result. quick_chat_names builds such a list from the workspace records.
 */
#include "project/codename.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "project/ids.h"

namespace project {
namespace {

constexpr std::array<std::string_view, 16> kAdjectives = {
    "bubbly", "sunny",  "witty", "mellow", "brave", "clever", "cosmic", "fuzzy",
    "jolly",  "nimble", "quiet", "swift",  "lucky", "snappy", "vivid",  "zesty"};
constexpr std::array<std::string_view, 16> kAnimals = {
    "cheetah", "otter",  "falcon", "panda",  "lynx",   "heron",   "bison", "marmot",
    "gecko",   "walrus", "ferret", "badger", "magpie", "narwhal", "koala", "tapir"};

bool is_taken(const std::vector<std::string>& taken, const std::string& name) {
  return std::find(taken.begin(), taken.end(), name) != taken.end();
}

}  // namespace

uint64_t system_clock_ns() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// For t = 1000 the adjective is 1000 % 16 = 8, "jolly", and the animal 1000 / 97 = 10, "ferret".
// The division keeps the animal from following the adjective's low bits. Both moduli must match
// the lengths of the word lists.
std::string codename_for(uint64_t t) {
  std::string name(kAdjectives[t % 16]);
  name += '-';
  name += kAnimals[(t / 97) % 16];
  return name;
}

std::string unique_codename(const std::vector<std::string>& taken, const NanoClock& clock) {
  std::string candidate = codename_for(clock());
  // The suffix differs on each pass, so the loop ends even if the clock stands still.
  for (uint64_t n = 2; is_taken(taken, candidate); ++n) {
    candidate = codename_for(clock()) + "-" + std::to_string(n);
  }
  return candidate;
}

std::vector<std::string> quick_chat_names(const std::vector<Workspace>& workspaces) {
  std::vector<std::string> names;
  for (const Workspace& ws : workspaces) {
    if (ws.kind != WorkspaceKind::QuickChat) continue;
    std::string last = last_component(ws.path);
    // A path without a usable last component has no folder name that could collide.
    if (last.empty()) continue;
    names.push_back(std::move(last));
  }
  return names;
}

}  // namespace project
