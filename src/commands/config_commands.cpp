// The OpenCode configuration file of a scope (global or one workspace's
// folder) and the default model.
#include "commands/handler_util.h"
#include "commands/install.h"
#include "engine/opencode_config.h"
#include "project/registry.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

using GlobalDir = std::function<std::filesystem::path()>;

Result<std::filesystem::path> config_dir(const std::string& scope,
                                         const std::optional<std::string>& workspace_id,
                                         const project::Registry& registry,
                                         const GlobalDir& global_dir) {
  if (scope == "global") return global_dir();
  if (scope == "project") {
    if (!workspace_id) return support::fail("workspace id required for project config");
    auto folder = registry.workspace_path(*workspace_id);
    if (!folder) return support::fail("unknown workspace");
    return std::filesystem::path(*folder);
  }
  return support::fail("unknown config scope: " + scope);
}

}  // namespace

void install_config_commands(Dispatcher& d, const Environment& env) {
  GlobalDir global_dir =
      env.config_global_dir ? env.config_global_dir : GlobalDir(config::global_dir);
  d.add("read_config", [global_dir](Invocation& in) -> Result<Json> {
    auto dir = config_dir(in.text("scope"), in.optional_text("workspaceId"),
                          *in.services().registry, global_dir);
    if (!dir) return support::fail(dir.error());
    return config::to_json(config::read(*dir));
  });
  d.add("write_config", [global_dir](Invocation& in) -> Result<Json> {
    auto dir = config_dir(in.text("scope"), in.optional_text("workspaceId"),
                          *in.services().registry, global_dir);
    if (!dir) return support::fail(dir.error());
    // config::write replaces the file through a temporary file and a rename.
    return answer(config::write(*dir, in.text("content")));
  });
  d.add("get_default_model", [global_dir](Invocation&) -> Result<Json> {
    return optional_json(config::get_default_model(global_dir()));
  });
  d.add("set_default_model", [global_dir](Invocation& in) -> Result<Json> {
    const std::string model = in.text("model");
    return answer(config::set_default_model(
        global_dir(), model.empty() ? std::nullopt : std::optional<std::string>(model)));
  });
}

}  // namespace commands
