// A fresh machine as far as the agent goes: with no opencode anywhere on PATH, the project's
// install script installs the pinned opencode-ai the way a user would (npm's global prefix, here
// a throw-away one), and the tool probe then finds it with its version.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "server/tool_probe.h"
#include "support/json/json.h"
#include "support/process/process.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string pinned_version() {
  std::ifstream in(fs::path(GK_SOURCE_DIR) / "tests" / "agent" / "package.json");
  std::stringstream text;
  text << in.rdbuf();
  return support::Json::parse(text.str())["dependencies"]["opencode-ai"].get<std::string>();
}

// One folder holding a link to every program on `path` except opencode (the first of each name
// wins, as PATH does), so the script sees the machine as it is, minus the agent.
void shadow_path_without_opencode(const std::string& path, const fs::path& shadow) {
  fs::create_directories(shadow);
  std::set<std::string> taken;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name == "opencode" || !taken.insert(name).second) continue;
      fs::create_symlink(entry.path(), shadow / name, ec);
    }
  }
}

TEST(FreshMachine, InstallDepsPutsThePinnedAgentOnPathForTheProbe) {
  testkit::TempDir tmp("gk-fresh");
  const std::string saved_path = ::getenv("PATH");
  const fs::path shadow = tmp.path() / "path";
  const fs::path prefix = tmp.path() / "npm-global";
  shadow_path_without_opencode(saved_path, shadow);
  fs::create_directories(prefix);
  const std::string path = (prefix / "bin").string() + ":" + shadow.string();

  ::setenv("PATH", shadow.c_str(), 1);
  EXPECT_FALSE(env::probe_environment().opencode.found) << "the machine already has an opencode";
  ::setenv("PATH", saved_path.c_str(), 1);

  const support::RunResult installed = support::run(support::SpawnOptions{
      .program = (fs::path(GK_SOURCE_DIR) / "scripts" / "install-deps").string(),
      .env = {{"PATH", path}, {"npm_config_prefix", prefix.string()}},
  });
  ASSERT_TRUE(installed.ok()) << installed.describe() << "\n" << installed.out;
  EXPECT_NE(installed.out.find("install-deps: installing opencode-ai@" + pinned_version()),
            std::string::npos)
      << installed.out;

  // The first run of the just-installed agent reads its whole executable from disk; with the rest
  // of the suite running beside it that can take longer than the probe's usual bound.
  ::setenv("PATH", path.c_str(), 1);
  const env::ToolStatus opencode = env::probe_opencode("opencode", std::chrono::seconds(60));
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(support::to_compact(env::to_json(opencode)),
            support::to_compact(
                env::to_json(env::ToolStatus{.found = true,
                                             .path = (prefix / "bin" / "opencode").string(),
                                             .version = pinned_version(),
                                             .tested_version = pinned_version(),
                                             .outdated = false})));

  // Run again, the script finds the agent and leaves it alone.
  const support::RunResult again = support::run(support::SpawnOptions{
      .program = (fs::path(GK_SOURCE_DIR) / "scripts" / "install-deps").string(),
      .env = {{"PATH", path}, {"npm_config_prefix", prefix.string()}},
  });
  ASSERT_TRUE(again.ok()) << again.describe();
  EXPECT_EQ(again.out.find("opencode-ai"), std::string::npos) << again.out;
}

}  // namespace
