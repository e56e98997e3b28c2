// The workspace OpenCode servers, their tools, and the environment probe.
#include "commands/server_commands.h"

#include <fmt/format.h>

#include <thread>

#include "commands/answer.h"
#include "commands/install.h"
#include "commands/server_control.h"
#include "commands/workspace_folder.h"
#include "project/registry.h"
#include "server/opencode_http.h"
#include "server/tool_probe.h"
#include "support/log.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

// The workspace's server, started in its folder when none runs; a deleted folder is said so
// rather than left to the spawn's "No such file or directory".
Result<server::ServerInfo> start_in_folder(Invocation& in, const std::string& id) {
  auto folder = workspace_folder(*in.services().registry, id);
  if (!folder) return support::fail(folder.error());
  if (!*folder) return support::fail("unknown workspace");
  return in.services().servers->start(id, **folder);
}

Result<Json> start(Invocation& in, const std::string& id) {
  auto info = start_in_folder(in, id);
  if (!info) return support::fail(info.error());
  return server::to_json(*info);
}

// Runs on the blocking pool (the dispatcher's task), so the start's wait of
// up to 20 s and the retry pause hold no I/O thread.
Result<Json> workspace_tools(Invocation& in, const WorkspaceTools& args) {
  namespace http = engine::opencode_http;
  const std::string id = args.workspace_id;
  auto info = start_in_folder(in, id);
  if (!info) {
    logx::log("tools",
              fmt::format("workspace_tools ws={} serve start FAILED: {}", id, info.error()));
    return support::fail(info.error());
  }
  logx::log("tools", fmt::format("workspace_tools ws={} serve base={}", id, info->base_url));
  auto mcp_list = [&] {
    auto list = http::mcp_status(info->base_url);
    return list ? std::move(*list) : std::vector<http::McpStatus>{};
  };
  http::ToolsStatus status;
  status.mcp = mcp_list();
  // A server that has just come up may not have its MCP servers yet.
  if (status.mcp.empty()) {
    std::this_thread::sleep_for(kMcpRetryDelay);
    status.mcp = mcp_list();
  }
  if (auto lsp = http::lsp_status(info->base_url)) status.lsp = std::move(*lsp);
  logx::log("tools", fmt::format("workspace_tools ws={} mcp={} lsp={}", id, status.mcp.size(),
                                 status.lsp.size()));
  return http::to_json(status);
}

Result<Json> mcp_switch(Invocation& in, const std::string& workspace_id, const std::string& name,
                        std::string_view action) {
  auto info = in.services().servers->status(workspace_id);
  if (!info) return support::fail("server not running");
  const std::string path = fmt::format("/mcp/{}/{}", encode_path_segment(name), action);
  return answer(engine::opencode_http::post(info->base_url, path));
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

void install_server_commands(Dispatcher& d, const Environment& environment) {
  d.add<StartServer>(
      [](Invocation& in, const StartServer& args) { return start(in, args.workspace_id); });
  d.add<RestartServer>([](Invocation& in, const RestartServer& args) {
    const std::string id = args.workspace_id;
    // Stopped first, whatever the id: a restart always begins a new process.
    in.services().servers->stop(id);
    return start(in, id);
  });
  d.add<StopServer>([](Invocation& in, const StopServer& args) -> Result<Json> {
    in.services().servers->stop(args.workspace_id);
    return Json();
  });
  d.add<TouchServer>([](Invocation& in, const TouchServer& args) -> Result<Json> {
    in.services().servers->touch(args.workspace_id);
    return Json();
  });
  d.add<ServerStatus>([](Invocation& in, const ServerStatus& args) -> Result<Json> {
    auto info = in.services().servers->status(args.workspace_id);
    return support::to_json(info);
  });
  d.add<ListServers>([](Invocation& in, const ListServers&) -> Result<Json> {
    return support::to_json(in.services().servers->list());
  });
  // The page's first read at every boot: it also brings what the start must tell the person.
  d.add<ProbeEnvironment>([&environment](Invocation&, const ProbeEnvironment&) -> Result<Json> {
    Json report = env::to_json(env::probe_environment());
    report["notices"] = support::to_json(environment.startup_notices());
    return report;
  });
  d.add<WorkspaceTools>(workspace_tools);
  d.add<McpConnect>([](Invocation& in, const McpConnect& args) {
    return mcp_switch(in, args.workspace_id, args.name, "connect");
  });
  d.add<McpDisconnect>([](Invocation& in, const McpDisconnect& args) {
    return mcp_switch(in, args.workspace_id, args.name, "disconnect");
  });
}

}  // namespace commands
