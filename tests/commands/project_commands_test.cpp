// Project, workspace, sidebar and desktop commands through the dispatcher.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace commands::testing {
namespace {

// Calls commands by name through the harness's dispatcher against a real git repository, and
// compares the answers field by field or as text, `ok <json>` or `err <reason>`. State carries
// from call to call within a test: add_project gives the project id, create_workspace a workspace
// id, and later calls act on those. What the commands ask of the watcher, the supervisor and the
// desktop is read back in order from a shared log, which tests clear to drop the entries of their
// own set-up. The environment is registered while statics are initialised, before the tests run,
// and GoogleTest owns and deletes it.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

// GoogleTest builds a new fixture for each test, so no project or log entry carries over. The
// harness has to be declared before repo, because the repository is created inside the harness's
// folder and members are initialised in declaration order.
struct ProjectCommands : ::testing::Test {
  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
};

TEST_F(ProjectCommands, AddProjectRegistersOnceAndRefusesOtherFolders) {
  const Json first = h.ok("add_project", {{"path", repo.string()}});
  EXPECT_EQ(first["name"], "repo");
  EXPECT_EQ(first["default_branch"], "main");
  // An ASSERT, because the lines below index element 0 and must not run on an empty list. The one
  // workspace is the base checkout that comes with the project, without a create_workspace call.
  ASSERT_EQ(first["workspaces"].size(), 1u);
  EXPECT_EQ(first["workspaces"][0]["kind"], "Base");
  // Its base checkout is watched at once, not only after the next start.
  EXPECT_EQ(h.log.lines(),
            std::vector<std::string>{"watch " + first["workspaces"][0]["id"].get<std::string>() +
                                     " " + first["workspaces"][0]["path"].get<std::string>()});
  // The same folder by another spelling answers the same view.
  EXPECT_EQ(h.ok("add_project", {{"path", (repo / "." / "").string()}}), first);
  // Still one project after two successful calls, so the second call found the first record
  // instead of adding another.
  EXPECT_EQ(h.ok("list_projects").size(), 1u);

  // A folder that exists but holds no repository gets a different refusal from a path that can't
  // be reached, so both are tried.
  fs::create_directories(h.dir.path() / "plain");
  EXPECT_EQ(show(h.call("add_project", {{"path", (h.dir.path() / "plain").string()}})),
            "err selected folder is not a git repository");
  const auto missing = h.call("add_project", {{"path", (h.dir.path() / "absent").string()}});
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. What follows the prefix is left open.
  EXPECT_EQ(missing.error().text.rfind("cannot access path: ", 0), 0u) << missing.error();
}

TEST_F(ProjectCommands, UpdateProjectAndPrompts) {
  const Json view = h.ok("add_project", {{"path", repo.string()}});
  const std::string id = view["id"];
  // An update with no fields is accepted, changes nothing and answers the same view as add_project
  // did.
  EXPECT_EQ(h.ok("update_project", {{"projectId", id}, {"update", Json::object()}}), view);
  const Json pinned =
      h.ok("update_project", {{"projectId", id}, {"update", {{"account_id", "github.com/me"}}}});
  EXPECT_EQ(pinned["account_id"], "github.com/me");
  // An empty string takes the account off again, and the view then shows null, not "". A workspace
  // name is treated differently: there the empty string is kept.
  const Json unpinned =
      h.ok("update_project", {{"projectId", id}, {"update", {{"account_id", ""}}}});
  EXPECT_TRUE(unpinned["account_id"].is_null());

  struct Case {
    std::string name;
    Json args;
    std::string want_prefix;
  };
  // Only the start of each answer is compared, cut to the length of want_prefix. The wrong type
  // case therefore stops after the found value, integer `5`, and leaves the rest of the message
  // open. An answer shorter than the prefix simply fails to match, since substr clamps the length.
  const std::vector<Case> cases = {
      {"update_project",
       {{"projectId", "nope"}, {"update", Json::object()}},
       "err unknown project"},
      {"update_project",
       {{"projectId", id}, {"update", {{"name", 5}}}},
       "err invalid args `update` for command `update_project`: invalid type: integer `5`"},
      {"get_project_prompts", {{"projectId", "nope"}}, "err unknown project"},
      {"list_branches", {{"projectId", "nope"}}, "err unknown project"},
      {"list_branches", {{"projectId", id}}, R"(ok ["main"])"},
  };
  for (const Case& c : cases) {
    const std::string got = show(h.call(c.name, c.args));
    EXPECT_EQ(got.substr(0, c.want_prefix.size()), c.want_prefix) << c.name << ": " << got;
  }
  // No prompts were set for this project, so this is the built-in text, pinned word for word.
  const Json prompts = h.ok("get_project_prompts", {{"projectId", id}});
  EXPECT_EQ(
      prompts["commit"],
      "Stage all changes in this workspace with git add -A, then commit with a clear, concise "
      "conventional commit message that summarizes the diff. Do not push.");
}

TEST_F(ProjectCommands, CreationWatchesReconcilesAndSkipsQuickChats) {
  // An unknown project is refused before anything is asked of the other services, so the log stays
  // empty.
  EXPECT_EQ(show(h.call("create_workspace", {{"projectId", "nope"}})), "err unknown project");
  EXPECT_TRUE(h.log.lines().empty());

  const std::string id = h.ok("add_project", {{"path", repo.string()}})["id"];
  h.log.clear();
  // A null base counts as no base: the worktree starts from the project's default branch, main, as
  // base_branch shows below.
  const Json ws =
      h.ok("create_workspace", {{"projectId", id}, {"base", nullptr}, {"initPrompt", "do it"}});
  EXPECT_EQ(ws["kind"], "Worktree");
  EXPECT_EQ(ws["init_prompt"], "do it");
  EXPECT_EQ(ws["base_branch"], "main");
  const std::string path = ws["path"];
  // Asks git inside the new folder, so the branch is known to be really checked out there and not
  // just written in the record. git ends its line with a newline, hence the one added to the
  // expected name.
  EXPECT_EQ(git_ok(path, {"rev-parse", "--abbrev-ref", "HEAD"}),
            ws["branch"].get<std::string>() + "\n");

  const Json quick = h.ok("create_quick_chat", {{"initPrompt", nullptr}});
  EXPECT_EQ(quick["kind"], "QuickChat");
  EXPECT_TRUE(quick["branch"].is_null());
  // Two creations leave three entries: one watch, for the worktree, and two reconciles. A watch
  // entry for the quick chat, which has no branch, would fail the comparison.
  EXPECT_EQ(h.log.lines(),
            (std::vector<std::string>{"watch soon " + ws["id"].get<std::string>() + " " + path,
                                      "reconcile", "reconcile"}));
}

// A folder deleted behind the core's back, or a file standing in its place: every command that
// would start a server, an agent or git there names the folder that went, and starts nothing.
TEST_F(ProjectCommands, AFolderThatWentIsNamedBeforeAnythingStartsThere) {
  const std::string project_id = h.ok("add_project", {{"path", repo.string()}})["id"];
  // The base workspace's id is the project's id with "-base" appended. This test builds it by
  // hand, so a change to that scheme breaks it.
  const std::string base_id = project_id + "-base";
  const Json worktree = h.ok("create_workspace", {{"projectId", project_id}});
  const Json other = h.ok("create_workspace", {{"projectId", project_id}});
  const Json quick = h.ok("create_quick_chat");
  const std::string ws_folder = worktree["path"];
  const std::string quick_folder = quick["path"];
  fs::remove_all(ws_folder);
  fs::remove_all(quick_folder);
  // Now the path exists again but is not a directory, so a check for mere existence would let the
  // commands through.
  write_text(quick_folder, "a file where the folder was");

  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // Builds the cases that need nothing but a workspace's id and path. It takes any object with
  // those two fields, so the base workspace can be passed further down as a small hand-made one.
  const auto per_workspace = [](const Json& ws) {
    const std::string id = ws["id"];
    const std::string gone =
        "err workspace folder no longer exists: " + ws["path"].get<std::string>();
    return std::vector<Case>{
        {"start_server", {{"workspaceId", id}}, gone},
        {"restart_server", {{"workspaceId", id}}, gone},
        {"workspace_tools", {{"workspaceId", id}}, gone},
    };
  };
  std::vector<Case> cases = per_workspace(worktree);
  // The returned vector is a temporary that lives until the loop ends and is used nowhere else, so
  // its cases can be moved out.
  for (Case& c : per_workspace(quick)) cases.push_back(std::move(c));
  // Asked for the worktree alone, as the quick chat has no branch to rename.
  cases.push_back({"rename_workspace_branch",
                   {{"workspaceId", worktree["id"]}, {"branch", "a title"}},
                   "err workspace folder no longer exists: " + ws_folder});
  for (const Case& c : cases) EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.name;

  // The project's own folder goes: its base workspace, its branches, new worktrees and the
  // branch of a worktree that is still there all name it.
  const std::string branches = git_ok(repo, {"branch", "--format=%(refname:short)"});
  // The repository is moved, not deleted, so that its branches can still be listed at the new
  // place and compared with the list taken before.
  const fs::path moved = repo.string() + ".moved";
  fs::rename(repo, moved);
  const std::string project_gone = "err project folder no longer exists: " + repo.string();
  cases = per_workspace(Json{{"id", base_id}, {"path", repo.string()}});
  cases.push_back({"list_branches", {{"projectId", project_id}}, project_gone});
  cases.push_back({"create_workspace", {{"projectId", project_id}}, project_gone});
  // Repeated with an explicit base, so that the missing folder is named whether or not the default
  // branch has to be worked out.
  cases.push_back(
      {"create_workspace", {{"projectId", project_id}, {"base", "main"}}, project_gone});
  // This worktree's own folder is still there, but its git data lives in the repository that
  // moved, so the project's folder is the one named.
  cases.push_back({"rename_workspace_branch",
                   {{"workspaceId", other["id"]}, {"branch", "a title"}},
                   project_gone});
  for (const Case& c : cases) EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.name;

  EXPECT_EQ(h.ok("list_servers"), Json::array()) << "no server started";
  // Four are the base workspace, the two worktrees and the quick chat. A missing folder does not
  // remove its record.
  EXPECT_EQ(h.ok("list_workspaces").size(), 4u) << "nothing forgotten";
  EXPECT_EQ(git_ok(moved, {"branch", "--format=%(refname:short)"}), branches)
      << "no branch renamed or added";
}

TEST_F(ProjectCommands, RemoveWorkspaceStopsItsServerWatchAndEngineFirst) {
  const std::string id = h.ok("add_project", {{"path", repo.string()}})["id"];
  const Json ws = h.ok("create_workspace", {{"projectId", id}});
  const std::string ws_id = ws["id"];
  const fs::path path = ws["path"].get<std::string>();
  // An untracked file is enough to make a removal without force refuse.
  write_text(path / "dirty.txt", "x\n");
  h.log.clear();

  const auto refused = h.call("remove_workspace", {{"workspaceId", ws_id}, {"force", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("untracked"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::exists(path));
  // The watch and the engine are stopped before the removal is tried, so a refused removal leaves
  // these entries too, although the folder and its record remain.
  EXPECT_EQ(h.log.lines(), (std::vector<std::string>{"unwatch " + ws_id, "shutdown " + ws_id}));

  // The text "true" is not converted to a boolean. The call is refused while its arguments are
  // read, so the workspace is still there for the forced removal that follows.
  EXPECT_EQ(
      show(h.call("remove_workspace", {{"workspaceId", ws_id}, {"force", "true"}}))
          .rfind("err invalid args `force` for command `remove_workspace`: invalid type: string",
                 0),
      0u);
  EXPECT_EQ(show(h.call("remove_workspace", {{"workspaceId", ws_id}, {"force", true}})), "ok null");
  EXPECT_FALSE(fs::exists(path));
  // The one left is the project's base workspace.
  EXPECT_EQ(h.ok("list_workspaces").size(), 1u);
  // Removing the same workspace twice is an error, unlike remove_project, which answers ok for an
  // id it doesn't know.
  EXPECT_EQ(show(h.call("remove_workspace", {{"workspaceId", ws_id}, {"force", true}})),
            "err unknown workspace");

  const Json quick = h.ok("create_quick_chat");
  // A quick chat goes without force, and its folder goes with it.
  EXPECT_EQ(show(h.call("remove_workspace", {{"workspaceId", quick["id"]}, {"force", false}})),
            "ok null");
  EXPECT_FALSE(fs::exists(quick["path"].get<std::string>()));
}

TEST_F(ProjectCommands, RemoveProjectForgetsAndStopsItsWorkspaces) {
  const std::string id = h.ok("add_project", {{"path", repo.string()}})["id"];
  const std::string ws_id = h.ok("create_workspace", {{"projectId", id}})["id"];
  h.log.clear();
  EXPECT_EQ(show(h.call("remove_project", {{"projectId", id}})), "ok null");
  // The order is fixed: the base workspace before the worktree, and for each of them the watch
  // ends before the shutdown.
  EXPECT_EQ(h.log.lines(),
            (std::vector<std::string>{"unwatch " + id + "-base", "shutdown " + id + "-base",
                                      "unwatch " + ws_id, "shutdown " + ws_id}));
  EXPECT_EQ(h.ok("list_projects"), Json::array());
  EXPECT_EQ(h.ok("list_workspaces"), Json::array());
  // An unknown project is not an error here, so a repeated removal does no harm.
  EXPECT_EQ(show(h.call("remove_project", {{"projectId", "nope"}})), "ok null");
  // Nothing on disk is touched.
  EXPECT_TRUE(fs::exists(repo / "README.md"));
}

TEST_F(ProjectCommands, SettingsRenamesAndTheSidebar) {
  EXPECT_EQ(h.ok("get_sidebar_snapshot"), Json::array());
  const std::string id = h.ok("add_project", {{"path", repo.string()}})["id"];
  const std::string base = id + "-base";
  const std::string ws_id =
      h.ok("create_workspace", {{"projectId", id}, {"initPrompt", "p"}})["id"];
  h.log.clear();

  EXPECT_EQ(show(h.call("set_autofix_mode", {{"workspaceId", ws_id}, {"mode", "auto"}})),
            "ok null");
  // The variants are matched by exact case, and the refusal lists the accepted spellings.
  EXPECT_EQ(show(h.call("set_autofix_mode", {{"workspaceId", ws_id}, {"mode", "Auto"}})),
            "err invalid args `mode` for command `set_autofix_mode`: unknown variant `Auto`, "
            "expected one of `off`, `auto`, `super`");
  EXPECT_EQ(show(h.call("rename_workspace", {{"workspaceId", ws_id}, {"name", ""}})), "ok null");
  EXPECT_EQ(show(h.call("clear_init_prompt", {{"workspaceId", ws_id}})), "ok null");
  EXPECT_EQ(show(h.call("set_active_workspace", {{"workspaceId", nullptr}})), "ok null");
  EXPECT_EQ(show(h.call("set_active_workspace", {{"workspaceId", ws_id}})), "ok null");
  EXPECT_EQ(show(h.call("refresh_pr_status")), "ok null");
  // Six entries for the eight calls above: the refused mode, the rename and the cleared prompt
  // leave none, while each change of the active workspace tells the watcher first and then the
  // supervisor. A null workspace is passed on as none.
  EXPECT_EQ(h.log.lines(),
            (std::vector<std::string>{"autofix " + ws_id, "watcher active none",
                                      "supervisor active none", "watcher active " + ws_id,
                                      "supervisor active " + ws_id, "poke all"}));

  const Json all = h.ok("list_workspaces");
  // The tests below rely on the order of creation: index 0 is the base workspace and index 1 the
  // worktree.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["autofix_mode"], "auto");
  // The empty name is stored as given and not turned into null.
  EXPECT_EQ(all[1]["name"], "");
  EXPECT_TRUE(all[1]["init_prompt"].is_null());

  const Json rows = h.ok("get_sidebar_snapshot");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["workspaceId"], base);
  // The whole row is compared as text, so an added or missing field fails as surely as a changed
  // value. The mode "auto" comes from the set_autofix_mode call above, and the counts are zero
  // because nothing was changed in the worktree.
  EXPECT_EQ(rows[1].dump(), Json({{"workspaceId", ws_id},
                                  {"diffStat", {{"files", 0}, {"insertions", 0}, {"deletions", 0}}},
                                  {"session",
                                   {{"workspaceId", ws_id},
                                    {"activity", "idle"},
                                    {"awaitingInput", false},
                                    {"needsAttention", false},
                                    {"error", nullptr}}},
                                  {"pr",
                                   {{"workspaceId", ws_id},
                                    {"status", nullptr},
                                    {"phase", "idle"},
                                    {"attempts", 0},
                                    {"mode", "auto"},
                                    {"error", nullptr}}},
                                  {"error", nullptr}})
                                .dump());
  // A worktree deleted behind the core's back says so in its row, with nothing counted.
  const std::string path = all[1]["path"];
  fs::remove_all(path);
  const Json gone = h.ok("get_sidebar_snapshot");
  EXPECT_EQ(gone[1]["error"], "workspace folder no longer exists: " + path);
  EXPECT_EQ(gone[1]["diffStat"]["files"], 0);
  // The other row is unaffected: one missing folder neither fails the snapshot nor marks its
  // neighbours.
  EXPECT_TRUE(gone[0]["error"].is_null());
  // A workspace the supervisor has no status for gets no row.
  h.supervisor.statuses.emplace();
  EXPECT_EQ(h.ok("get_sidebar_snapshot"), Json::array());
}

// A text choice takes only a JSON string and a record only a JSON object; the stored files'
// other forms (a unit variant as a map, a record as an array) are refused, and nothing changes.
TEST_F(ProjectCommands, ChoicesAndRecordsTakeOnlyTheirOwnJsonType) {
  const Json view = h.ok("add_project", {{"path", repo.string()}});
  const std::string id = view["id"];
  const std::string base = view["workspaces"][0]["id"];
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  const std::string mode = "err invalid args `mode` for command `set_autofix_mode`: ";
  const std::string update = "err invalid args `update` for command `update_project`: ";
  const std::string attachments = "err invalid args `attachments` for command `chat_send`: ";
  // Fills the other arguments with plain strings and a known workspace, so that the attachments
  // are what the refusal is about.
  const auto send = [&](Json list) {
    return Json{{"workspaceId", base}, {"display", "d"}, {"sent", "s"}, {"attachments", list}};
  };
  // A braced list of name and value pairs becomes an object, so {{"super", nullptr}} is the map
  // form, while arrays have to be spelled Json::array. The update arrays of five and six elements
  // get the same answer, so their length plays no part. The prompts array nested in an update is
  // refused for its length of 6 instead of its type.
  const std::vector<Case> cases = {
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", {{"super", nullptr}}}},
       mode + "invalid type: map, expected a string"},
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", {{"auto", Json::object()}}}},
       mode + "invalid type: map, expected a string"},
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", Json::array({"super"})}},
       mode + "invalid type: sequence, expected a string"},
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", nullptr}},
       mode + "invalid type: null, expected a string"},
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", 2}},
       mode + "invalid type: integer `2`, expected a string"},
      {"set_autofix_mode",
       {{"workspaceId", base}, {"mode", "Super"}},
       mode + "unknown variant `Super`, expected one of `off`, `auto`, `super`"},
      {"update_project",
       {{"projectId", id},
        {"update", Json::array({"renamed", nullptr, nullptr, nullptr, nullptr})}},
       update + "invalid type: sequence, expected struct ProjectUpdate"},
      {"update_project",
       {{"projectId", id},
        {"update", Json::array({"renamed", nullptr, nullptr, nullptr, nullptr, nullptr})}},
       update + "invalid type: sequence, expected struct ProjectUpdate"},
      {"update_project",
       {{"projectId", id}, {"update", nullptr}},
       update + "invalid type: null, expected struct ProjectUpdate"},
      {"update_project",
       {{"projectId", id},
        {"update", {{"prompts", Json::array({"a", nullptr, nullptr, nullptr, nullptr, nullptr})}}}},
       update + "invalid length 6, expected fewer elements in array"},
      {"chat_send", send(Json::array({Json::array({"image/png", "data:,", nullptr})})),
       attachments + "invalid type: sequence, expected struct Attachment"},
      {"chat_send", send(Json::array({"image/png"})),
       attachments + "invalid type: string \"image/png\", expected struct Attachment"},
      {"chat_send", send(Json::object()), attachments + "invalid type: map, expected a sequence"},
  };
  // Prints the arguments on failure, because the command names repeat and would not tell the cases
  // apart.
  for (const Case& c : cases) EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.args;
  // Two of the refused updates carried "renamed" and several modes named a real variant, so the
  // old name and "off" show that none of them was applied in part.
  EXPECT_EQ(h.ok("list_projects")[0]["name"], "repo");
  EXPECT_EQ(h.ok("list_workspaces")[0]["autofix_mode"], "off");
}

TEST_F(ProjectCommands, DesktopCommands) {
  EXPECT_EQ(show(h.call("log_path")), "ok null");
  EXPECT_EQ(show(h.call("open_external", {{"path", "https://example.test/"}})), "ok null");
  EXPECT_EQ(show(h.call("open_external", {{"path", "/tmp"}, {"app", nullptr}})), "ok null");
  EXPECT_EQ(show(h.call("open_external", {{"path", "/tmp"}, {"app", "Terminal"}})), "ok null");
  // An app left out and an app given as null are passed on alike, as none. log_path adds no entry.
  EXPECT_EQ(h.log.lines(),
            (std::vector<std::string>{"open https://example.test/ app=none", "open /tmp app=none",
                                      "open /tmp app=Terminal"}));
  EXPECT_EQ(show(h.call("open_devtools")), "err the developer tools need the Grovekeep window");
}

}  // namespace
}  // namespace commands::testing

namespace commands::testing {
namespace {

// Needs no repository, so it uses a bare harness instead of the fixture.
TEST(InstalledCommands, EveryRowOfTheTableHasItsBody) {
  Harness h;
  std::vector<std::string> missing;
  size_t commands = 0;
  // The shell's operations get theirs from the bridge (tests/bridge).
  for (const CommandSpec& spec : command_table()) {
    if (is_shell_operation(spec)) continue;
    ++commands;
    // Names are collected instead of asserted one by one, so a single run lists all the commands
    // without a handler.
    if (!h.dispatcher.has_handler(spec.name)) missing.emplace_back(spec.name);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
  // Without the count an empty table would pass, as nothing would be missing from it. Adding or
  // removing a command that is not a shell operation means changing this number.
  EXPECT_EQ(commands, 70u);
}

}  // namespace
}  // namespace commands::testing
