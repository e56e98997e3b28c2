// Fills the supervisor's usage-event port from the real telemetry service. Header only, so that
// gk_supervisor itself does not link the telemetry library; the application, which links
// everything, includes it where it builds the supervisor.
#pragma once

#include <string_view>

#include "supervisor/ports.h"
#include "telemetry/telemetry.h"

namespace supervisor {

// `telemetry` must outlive the supervisor (the application owns both).
inline void wire_telemetry(SupervisorPorts& ports, telemetry::Telemetry& telemetry) {
  ports.usage_event = [&telemetry](std::string_view name, std::string_view url,
                                   const support::Json& properties) {
    telemetry.event(name, url, properties);
  };
}

}  // namespace supervisor
