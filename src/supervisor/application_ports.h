// The supervisor's ports filled from the application's real services. Header only: include it in
// the application (which links gk_chat, gk_github and gk_telemetry), not in gk_supervisor.
//
//   supervisor::Supervisor sup(emitter, runtime, registry,
//                              supervisor::ports_for(*chat, github_manager, telemetry));
//   sup.spawn();   // at start-up, right after construction
//   sup.stop();    // at exit, before the runtime stops
#pragma once

#include <memory>

#include "supervisor/chat_ports.h"
#include "supervisor/github_ports.h"
#include "supervisor/telemetry_ports.h"

namespace supervisor {

inline SupervisorPorts ports_for(chat::manager::ChatManager& chat,
                                 std::shared_ptr<github::GithubManager> github,
                                 telemetry::Telemetry& telemetry) {
  SupervisorPorts ports;
  wire_github(ports, std::move(github));
  wire_chat(ports, chat);
  wire_telemetry(ports, telemetry);
  return ports;
}

}  // namespace supervisor
