/*
 * Tests the services a command's row lists against the registered pointers, so that a refusal
 * names the first one that is null.
 */
#include "commands/invocation.h"

#include <fmt/format.h>

namespace commands {

bool Services::has(Service service) const {
  switch (service) {
    case Service::Registry:
      return registry != nullptr;
    case Service::Servers:
      return servers != nullptr;
    case Service::Watcher:
      return watcher != nullptr;
    case Service::Telemetry:
      return telemetry != nullptr;
    case Service::Chat:
      return chat != nullptr;
    case Service::Github:
      return github != nullptr;
    case Service::Supervisor:
      return supervisor != nullptr;
  }
  // Reached only by a value outside the cases above, which counts as absent and so gets the
  // command refused.
  return false;
}

support::Status check_services(const CommandSpec& spec, const Services& services) {
  // With registry set but servers and chat null, a row listing Registry, Chat, Servers is refused
  // for Chat alone.
  for (Service s : spec.services)
    if (!services.has(s))
      return support::fail(fmt::format("service `{}` is not available for command `{}`",
                                       service_name(s), spec.name));
  return {};
}

}  // namespace commands
