#include "commands/command_table.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "commands/command_list.h"

namespace commands {
namespace {

template <class... Cs>
constexpr std::array<CommandSpec, sizeof...(Cs)> rows_of(std::type_identity<std::tuple<Cs...>>) {
  return {kRow<Cs>...};
}

constexpr auto kTable = rows_of(std::type_identity<CommandList>{});

// find_command's search needs the order; a name twice would make one of them unreachable.
constexpr bool sorted_and_unique() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  return true;
}
static_assert(sorted_and_unique(), "the command list must be sorted by name, each name once");

}  // namespace

std::string_view service_name(Service service) {
  switch (service) {
    case Service::Registry:
      return "registry";
    case Service::Servers:
      return "servers";
    case Service::Watcher:
      return "watcher";
    case Service::Telemetry:
      return "telemetry";
    case Service::Chat:
      return "chat";
    case Service::Github:
      return "github";
    case Service::Supervisor:
      return "supervisor";
  }
  return "";
}

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  auto it =
      std::lower_bound(kTable.begin(), kTable.end(), name,
                       [](const CommandSpec& row, std::string_view n) { return row.name < n; });
  if (it == kTable.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace commands
