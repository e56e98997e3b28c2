// The page's usage events and the usage-data switch.
#include "commands/answer.h"
#include "commands/install.h"
#include "commands/telemetry_control.h"

namespace commands {

// The bodies use the telemetry pointer without a null test, so each command's row must list
// Service::Telemetry for check_services to refuse the call first.
void install_telemetry_commands(Dispatcher& d) {
  using support::Json;
  using support::Result;
  d.add<TelemetryEvent>([](Invocation& in, const TelemetryEvent& args) -> Result<Json> {
    in.services().telemetry->event(args.name, args.url, args.data);
    // event returns nothing, so this reply confirms the hand-over, not that anything was sent.
    return Json();
  });
  d.add<TelemetryPageview>([](Invocation& in, const TelemetryPageview& args) -> Result<Json> {
    in.services().telemetry->pageview(args.url);
    return Json();
  });
  d.add<TelemetryGetEnabled>([](Invocation& in, const TelemetryGetEnabled&) -> Result<Json> {
    return Json(in.services().telemetry->enabled());
  });
  d.add<TelemetrySetEnabled>([](Invocation& in, const TelemetrySetEnabled& args) -> Result<Json> {
    // Storing the switch can fail, so its Status decides the reply.
    return answer(in.services().telemetry->set_enabled(args.enabled));
  });
}

}  // namespace commands
