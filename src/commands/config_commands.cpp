// The OpenCode configuration file of a scope (global or one workspace's
// folder) and the default model.
#include "commands/answer.h"
#include "commands/install.h"
#include "commands/workspace_folder.h"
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
    // Writing into a deleted folder would bring it back holding nothing but this file.
    auto folder = workspace_folder(registry, *workspace_id);
    if (!folder) return support::fail(folder.error());
    if (!*folder) return support::fail("unknown workspace");
    return std::filesystem::path(**folder);
  }
  return support::fail("unknown config scope: " + scope);
}

// A workspace's configuration file is the repository's to choose, links included: one committed
// as a link to ~/.bashrc must not show that file in the editor, nor have Save overwrite it. The
// global file is the user's own, links and all.
support::Status confined_to_workspace(const std::string& scope, const std::filesystem::path& dir) {
  if (scope != "project") return {};
  auto [path, exists] = config::resolve(dir);
  if (!exists) return {};
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) return support::fail("cannot resolve the workspace folder: " + ec.message());
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return support::fail("cannot resolve " + path.filename().string() + ": " + ec.message());
  const std::filesystem::path inside = real.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..")
    return support::fail(path.filename().string() +
                         " is a link to a file outside the workspace: " + real.string());
  return {};
}

}  // namespace

void install_config_commands(Dispatcher& d, const Environment& env) {
  GlobalDir global_dir = [&env] { return env.config_global_dir(); };
  d.add<ReadConfig>([global_dir](Invocation& in, const ReadConfig& args) -> Result<Json> {
    auto dir = config_dir(args.scope, args.workspace_id, *in.services().registry, global_dir);
    if (!dir) return support::fail(dir.error());
    if (auto inside = confined_to_workspace(args.scope, *dir); !inside)
      return support::fail(inside.error());
    return config::to_json(config::read(*dir));
  });
  d.add<WriteConfig>([global_dir](Invocation& in, const WriteConfig& args) -> Result<Json> {
    auto dir = config_dir(args.scope, args.workspace_id, *in.services().registry, global_dir);
    if (!dir) return support::fail(dir.error());
    if (auto inside = confined_to_workspace(args.scope, *dir); !inside)
      return support::fail(inside.error());
    // config::write replaces the file through a temporary file and a rename.
    return answer(config::write(*dir, args.content));
  });
  d.add<GetDefaultModel>([global_dir](Invocation&, const GetDefaultModel&) -> Result<Json> {
    return support::to_json(config::get_default_model(global_dir()));
  });
  d.add<SetDefaultModel>([global_dir](Invocation& in, const SetDefaultModel& args) -> Result<Json> {
    const std::string model = args.model;
    return answer(config::set_default_model(
        global_dir(), model.empty() ? std::nullopt : std::optional<std::string>(model)));
  });
}

}  // namespace commands
