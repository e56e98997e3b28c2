// One command call as the dispatcher hands it to a body: the services the shell holds and the
// reply; its arguments come decoded as the command's own struct (declaration.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "commands/command_table.h"
#include "commands/declaration.h"
#include "support/json/json.h"
#include "support/result.h"

namespace project {
class Registry;
}
namespace watcher {
class WatchControl;
}
namespace github {
class GithubManager;
}
namespace supervisor {
class SupervisorControl;
}

namespace commands {

class ChatControl;
class ServerControl;
class TelemetryControl;

// The long-lived services, as the start sequence registered them; a service
// not (yet) registered is null and the commands that need it are refused.
struct Services {
  project::Registry* registry = nullptr;
  ServerControl* servers = nullptr;
  watcher::WatchControl* watcher = nullptr;
  TelemetryControl* telemetry = nullptr;
  ChatControl* chat = nullptr;
  github::GithubManager* github = nullptr;
  const supervisor::SupervisorControl* supervisor = nullptr;

  bool has(Service service) const;
};

// Answers the page's pending call; called exactly once per call.
using Reply = std::function<void(support::Result<support::Json>)>;

struct Call {
  std::string name;
  Payload payload;
  Reply reply;
  // Opaque handle of the window the call came from (open_devtools).
  std::function<void()> open_devtools;
};

// What a body sees besides its arguments, once the dispatcher has decoded them by the command's
// declaration and checked its services: the command's row and the services the shell holds.
class Invocation {
 public:
  Invocation(const CommandSpec& spec, Services& services) : m_spec(spec), m_services(services) {}

  std::string_view name() const { return m_spec.name; }
  const CommandSpec& row() const { return m_spec; }
  Services& services() { return m_services; }

  // The calling window's devtools, when the shell has them.
  std::function<void()> open_devtools;

 private:
  const CommandSpec& m_spec;
  Services& m_services;
};

// Checks the services of `spec` in table order.
support::Status check_services(const CommandSpec& spec, const Services& services);

}  // namespace commands
