// One workspace's agent engine: runs `opencode acp --cwd FOLDER` as a child, opens one agent
// session for the workspace and serves the chat manager's commands until told to stop.
//
// Threads: `spawn_engine` returns at once; the engine task runs on a thread of its own (which
// also owns the agent process, so the agent cannot outlive it) that the returned handle owns and
// joins, each prompt and title request and each wait for a permission's answer on a short-lived
// thread the engine task owns and joins once it has closed the connection, and the connection's
// readers on the connection's own. Every failure arrives as EngineEvent::Error followed by
// EngineEvent::Closed, never as a return value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/acp_schema.h"
#include "engine/engine.h"

namespace engine::acp {

// How the agent is started; tests point `program` at a scripted agent.
struct AgentLaunch {
  std::string program = "opencode";
  std::vector<std::string> args_before_folder = {"acp", "--cwd"};
};

EngineHandle spawn_engine(const std::string& workspace_id, const std::filesystem::path& folder,
                          EventSender events);
EngineHandle spawn_engine(const std::string& workspace_id, const std::filesystem::path& folder,
                          EventSender events, AgentLaunch launch);

// The agent's permission request as the chat manager sees it, with a new ULID as request id.
PermissionReq to_permission_req(const RequestPermission& request);

// The log text of an update; none for the streamed chunk kinds.
std::optional<std::string> describe_update(const SessionUpdate& update);

}  // namespace engine::acp
