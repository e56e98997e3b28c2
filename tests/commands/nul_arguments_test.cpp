// Texts holding a NUL character, through the dispatcher and the real commands: where the text
// would become a file path, a git argument or a command line the call is refused and nothing
// changes; where it is kept as data it is kept whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace commands::testing {
namespace {

using namespace std::string_literals;

GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

struct NulArguments : ::testing::Test {
  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  // Not registered: adding it would show in the registry.
  fs::path other = make_repo_with_origin(h.dir.path(), "other");
  Json project = h.ok("add_project", {{"path", repo.string()}});
  std::string project_id = project["id"].get<std::string>();
  Json worktree = h.ok("create_workspace", {{"projectId", project_id}});
  std::string ws_id = worktree["id"].get<std::string>();
  fs::path ws_path = worktree["path"].get<std::string>();
  fs::path registry_file = h.dir.path() / "data" / "registry.json";

  void SetUp() override {
    // Something to commit, discard and diff.
    write_text(ws_path / "README.md", "changed\n");
    h.log.clear();
  }

  // Everything a refused call could have changed: the records, the repository's branches and
  // worktrees, the worktree's commits and changes, and what was asked of the other services.
  std::string world() {
    std::string out = read_text(registry_file);
    out += git_ok(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
    out += git_ok(repo, {"worktree", "list", "--porcelain"});
    out += git_ok(ws_path, {"log", "--format=%H %s"});
    out += git_ok(ws_path, {"status", "--porcelain"});
    out += read_text(ws_path / "README.md");
    for (const std::string& line : h.log.lines()) out += line + "\n";
    return out;
  }
};

TEST_F(NulArguments, TextsForPathsGitAndCommandLinesAreRefusedAndChangeNothing) {
  struct Case {
    std::string name;
    Json args;
    std::string key;
    std::string reason = "a NUL character is not allowed here";
  };
  const std::string readme = "README.md\0junk"s;
  const std::vector<Case> cases = {
      {"add_project", {{"path", other.string() + "\0junk"s}}, "path"},
      {"commit_workspace", {{"workspaceId", ws_id}, {"message", "a\0b"s}}, "message"},
      {"discard_file", {{"workspaceId", ws_id}, {"file", readme}}, "file"},
      {"read_file", {{"workspaceId", ws_id}, {"file", readme}}, "file"},
      {"workspace_file_diff", {{"workspaceId", ws_id}, {"file", readme}}, "file"},
      {"workspace_file_diff",
       {{"workspaceId", ws_id}, {"file", "README.md"}, {"against", "HEAD\0junk"s}},
       "against"},
      {"workspace_changes", {{"workspaceId", ws_id}, {"against", "HEAD\0junk"s}}, "against"},
      {"create_workspace", {{"projectId", project_id}, {"base", "main\0junk"s}}, "base"},
      {"update_project",
       {{"projectId", project_id}, {"update", {{"default_branch", "main\0junk"s}}}},
       "update",
       "a NUL character is not allowed in `default_branch`"},
      {"open_external", {{"path", repo.string() + "\0junk"s}}, "path"},
      {"open_external", {{"path", repo.string()}, {"app", "Files\0junk"s}}, "app"},
      {"github_start_device_login", {{"host", "github.com\0evil.example"s}}, "host"},
      {"github_add_account_with_token",
       {{"host", "github.com\0evil.example"s}, {"token", "t"}},
       "host"},
  };
  const std::string before = world();
  for (const Case& c : cases) {
    EXPECT_EQ(show(h.call(c.name, c.args)),
              fmt::format("err invalid args `{}` for command `{}`: {}", c.key, c.name, c.reason))
        << c.name << " " << c.key;
    EXPECT_EQ(world(), before) << c.name << " " << c.key;
  }
}

TEST_F(NulArguments, TextsKeptAsDataKeepTheNulWhole) {
  const std::string name = "my\0project"s;
  EXPECT_EQ(
      h.ok("update_project", {{"projectId", project_id}, {"update", {{"name", name}}}})["name"],
      name);
  const std::string title = "fix\0login"s;
  EXPECT_EQ(show(h.call("rename_workspace", {{"workspaceId", ws_id}, {"name", title}})), "ok null");
  const std::string model = "local/model\0x"s;
  EXPECT_EQ(show(h.call("set_default_model", {{"model", model}})), "ok null");
  EXPECT_EQ(h.ok("get_default_model"), model);

  // As stored, not only as held in memory.
  auto reloaded = project::Registry::load(registry_file, h.dir.path() / "data" / "worktrees",
                                          h.dir.path() / "data" / "quick-chats")
                      .value();
  const project::RegistryData data = reloaded->snapshot();
  ASSERT_EQ(data.projects.size(), 1u);
  EXPECT_EQ(data.projects[0].name, name);
  std::vector<std::optional<std::string>> names;
  for (const project::Workspace& ws : data.workspaces)
    if (ws.id == ws_id) names.push_back(ws.name);
  EXPECT_EQ(names, std::vector<std::optional<std::string>>{title});
}

}  // namespace
}  // namespace commands::testing
