// Loading and writing registry.json, and the project operations, on real git repositories.
#include "project/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fixture.h"
#include "project/ids.h"
#include "project/registry_json.h"

namespace project {
namespace {

using testing::git_ok;
using testing::make_bare;
using testing::make_repo;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Registered while static variables are set up, so the environment is in place before the first
// test runs. googletest takes ownership of the pointer, which is why nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GitEnvironment);

// Everything a test touches lies under one temporary folder, with the repositories next to `data`
// and not inside it. The fixture does not create `data`, so a test can tell whether the registry
// made it.
class RegistryTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return m_tmp.path() / "data"; }
  fs::path registry_file() const { return data_dir() / "registry.json"; }
  // Reads the same three paths on every call and keeps nothing between calls, so a second call
  // plays the part of a restart: whatever it returns came from the file.
  std::unique_ptr<Registry> load() {
    return Registry::load(registry_file(), data_dir() / "worktrees", data_dir() / "quick-chats")
        .value();
  }
  // Matches by prefix because the rest of the name is left open. The early return is needed since
  // directory_iterator throws on a missing folder, and a missing folder simply means nothing was
  // set aside.
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    if (!fs::exists(data_dir())) return found;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      if (entry.path().filename().string().starts_with("registry.json.bad-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
  fs::path repo(const std::string& name) const { return m_tmp.path() / name; }

  TempDir m_tmp;
};

TEST_F(RegistryTest, MissingFileStartsEmptyAndFirstChangeCreatesIt) {
  auto registry = load();
  EXPECT_EQ(registry->snapshot(), RegistryData{});
  // Loading must not leave a trace: the folder appears with the first write, not with the first
  // look.
  EXPECT_FALSE(fs::exists(data_dir()));

  // Removing an unknown id succeeds and still writes, so it is the smallest change that brings out
  // the first write. The text is compared byte for byte: two-space indent, both lists present
  // though empty, no newline at the end.
  EXPECT_TRUE(registry->remove_project("nothing"));
  EXPECT_EQ(read_text(registry_file()), "{\n  \"projects\": [],\n  \"workspaces\": []\n}");
  // The mask keeps the nine rwx bits, so the check is for exactly 0600: the owner reads and
  // writes, group and others get nothing.
  EXPECT_EQ(fs::status(registry_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RegistryTest, UnusableFileIsSetAsideAndNeverOverwritten) {
  // Four ways to be unusable: JSON cut short, valid JSON whose workspace record gives just an id,
  // a project and a path, a complete document with text after it, and a string holding the byte
  // 0xff, which never occurs in UTF-8.
  const std::vector<std::string> contents = {
      "{\"projects\": [",
      "{\"projects\":[],\"workspaces\":[{\"id\":\"w\",\"project_id\":\"p\",\"path\":\"/w\"}]}",
      "{\"projects\":[],\"workspaces\":[]} trailing",
      std::string("{\"projects\":[{\"id\":\"\xff\"}],\"workspaces\":[]}"),
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    // Each round starts without the folder. Otherwise the file set aside in the round before would
    // still be there and the count of one below would fail.
    fs::remove_all(data_dir());
    write_text(registry_file(), content);

    auto registry = load();
    EXPECT_EQ(registry->snapshot(), RegistryData{});
    auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), content);

    // No workspace "w" was loaded, but renaming an unknown id still writes. That creates a new
    // registry.json beside the file set aside, whose content must stay as it was.
    EXPECT_TRUE(registry->rename_workspace("w", "x"));  // any write
    EXPECT_TRUE(fs::exists(registry_file()));
    EXPECT_EQ(read_text(aside[0]), content);
  }
}

TEST_F(RegistryTest, AFailedWriteFailsTheChangeAndKeepsWhatTheFileHolds) {
  make_repo(repo("r"));
  make_repo(repo("other"));
  auto registry = load();
  auto view = registry->add_project(repo("r").string());
  ASSERT_TRUE(view) << view.error();
  const std::string pid = view->project.id;
  auto ws = registry->create_workspace(pid, std::nullopt, "a prompt");
  ASSERT_TRUE(ws) << ws.error();
  // Both are taken after the last change that succeeds: the text is put back later to make the
  // file writable again, and the snapshot is what the records in memory must equal after every
  // refused change.
  const std::string on_disk = read_text(registry_file());
  const RegistryData before = registry->snapshot();

  // A folder where registry.json is replaced makes every write fail, even for root.
  const std::string refused = "failed to write " + registry_file().string() + ": ";
  struct Case {
    std::string name;
    std::function<std::string()> change;  // the error text, or "" when the change succeeded
  };
  // Turns a Status into the same form the other cases return. An empty string stands for success,
  // and since it does not start with the refused prefix, a change that unexpectedly succeeds fails
  // the check as well.
  auto text = [](const support::Status& s) { return s ? std::string() : s.error().text; };
  const git::PrStatus pr{.number = 3, .url = "u", .state = git::PrState::Open};
  // The cases share one registry and run in order. remove_project comes before the cases that use
  // `pid` and `ws->id`, which works because a refused change has to leave the records alone; if it
  // did not, the snapshot check would show it at that case.
  const std::vector<Case> cases = {
      {"add_project",
       [&] {
         auto r = registry->add_project(repo("other").string());
         return r ? std::string() : r.error().text;
       }},
      {"update_project",
       [&] {
         auto r = registry->update_project(pid, ProjectUpdate{.name = "renamed"});
         return r ? std::string() : r.error().text;
       }},
      {"remove_project", [&] { return text(registry->remove_project(pid)); }},
      {"create_workspace",
       [&] {
         auto r = registry->create_workspace(pid, std::nullopt, std::nullopt);
         return r ? std::string() : r.error().text;
       }},
      {"create_quick_chat",
       [&] {
         auto r = registry->create_quick_chat(std::nullopt);
         return r ? std::string() : r.error().text;
       }},
      {"rename_workspace", [&] { return text(registry->rename_workspace(ws->id, "new")); }},
      {"set_autofix_mode",
       [&] { return text(registry->set_autofix_mode(ws->id, AutofixMode::Super)); }},
      {"set_workspace_pr", [&] { return text(registry->set_workspace_pr(ws->id, pr)); }},
      {"clear_init_prompt", [&] { return text(registry->clear_init_prompt(ws->id)); }},
      {"set_workspace_model", [&] { return text(registry->set_workspace_model(ws->id, "m")); }},
      {"set_workspace_effort",
       [&] { return text(registry->set_workspace_effort(ws->id, "high")); }},
      {"set_workspace_branch",
       [&] { return text(registry->set_workspace_branch(ws->id, "elsewhere")); }},
      {"rename_branch_for_title",
       [&] {
         auto r = registry->rename_branch_for_title(ws->id, "A title");
         return r ? std::string() : r.error().text;
       }},
  };
  fs::remove(registry_file());
  fs::create_directory(registry_file());
  for (const Case& c : cases) {
    const std::string error = c.change();
    EXPECT_TRUE(error.starts_with(refused)) << c.name << ": " << error;
    EXPECT_EQ(registry->snapshot(), before) << c.name;
  }
  // Nothing was left behind for the changes that were not recorded.
  EXPECT_EQ(git_ok(ws->path, {"rev-parse", "--abbrev-ref", "HEAD"}), *ws->branch + "\n");
  // Finding the text at the same offset from the front and from the back means it occurs no more
  // than once. A worktree left over from the refused create_workspace would add a second path
  // under `worktrees/<pid>/` and move the last match.
  EXPECT_EQ(git_ok(repo("r"), {"worktree", "list", "--porcelain"}).find("worktrees/" + pid + "/"),
            git_ok(repo("r"), {"worktree", "list", "--porcelain"}).rfind("worktrees/" + pid + "/"));
  // The quick-chats folder itself may remain, but no chat may be left in it. The existence check
  // comes first because is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(data_dir() / "quick-chats") && !fs::is_empty(data_dir() / "quick-chats"));

  // Once the file can be written again, the next change is stored with everything before it.
  fs::remove(registry_file());
  write_text(registry_file(), on_disk);
  ASSERT_TRUE(registry->rename_workspace(ws->id, "stored"));
  // Reading the file anew shows what was stored, not what memory holds. One project in the list
  // means that neither the refused add of `other` nor the refused removal of `r` slipped in with
  // the rename.
  auto reloaded = load();
  EXPECT_EQ(reloaded->workspace_with_root(ws->id)->first.name, "stored");
  EXPECT_EQ(reloaded->list().size(), 1u);
}

TEST_F(RegistryTest, ChangesSurviveARestart) {
  make_repo(repo("r"));
  {
    // The inner scope destroys the first registry before the second is loaded, so the autofix mode
    // can reach the second one only through the file.
    auto registry = load();
    auto view = registry->add_project(repo("r").string());
    ASSERT_TRUE(view);
    EXPECT_TRUE(registry->set_autofix_mode(view->workspaces.at(0).id, AutofixMode::Auto));
  }
  auto reloaded = load();
  ASSERT_EQ(reloaded->list().size(), 1u);
  EXPECT_EQ(reloaded->list()[0].workspaces.at(0).autofix_mode, AutofixMode::Auto);
  EXPECT_TRUE(set_aside_files().empty());
}

// The five instructions a new project starts with, written out: a change to any of them must show
// here.
// Each lifecycle button hands the agent its project's prompt: a new project's five prompts are
// set and each asks for its own step (commit without a push, push, merge, a pull request).
TEST(DefaultPrompts, EachAsksForItsOwnStep) {
  const ProjectPrompts prompts = default_prompts();
  struct Case {
    const char* field;
    std::optional<std::string> text;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"init_workspace", prompts.init_workspace, {"workspace"}},
      {"commit", prompts.commit, {"git add -A", "commit", "Do not push."}},
      {"merge", prompts.merge, {"Merge this workspace's branch into the base", "push"}},
      {"push", prompts.push, {"commit", "push the branch to the origin"}},
      {"create_pr", prompts.create_pr, {"pull request", "gh pr create"}},
  };
  for (const Case& c : cases) {
    // The loop below dereferences the text, so a missing prompt has to end the test here.
    ASSERT_TRUE(c.text.has_value()) << c.field;
    for (const std::string& part : c.says)
      EXPECT_NE(c.text->find(part), std::string::npos) << c.field << ": " << part;
  }
}

TEST_F(RegistryTest, AddProjectRegistersTheRepositoryWithItsBaseWorkspace) {
  make_repo(repo("my repo"));
  auto registry = load();
  auto view = registry->add_project(repo("my repo").string());
  ASSERT_TRUE(view) << view.error();

  const std::string root = repo("my repo").string();
  const std::string id = id_for(root);
  // The name is the last part of the path with its space kept, and fields not listed must have
  // their default values. The id comes from the root path, and the base workspace's id is that id
  // with "-base" added, so both are the same on each run.
  EXPECT_EQ(view->project, (Project{.id = id,
                                    .name = "my repo",
                                    .root_path = root,
                                    .default_branch = "main",
                                    .prompts = default_prompts()}));
  ASSERT_EQ(view->workspaces.size(), 1u);
  EXPECT_EQ(view->workspaces[0], (Workspace{.id = id + "-base",
                                            .project_id = id,
                                            .kind = WorkspaceKind::Base,
                                            .path = root,
                                            .branch = "main"}));
  // Decoding the file and comparing it with the snapshot shows that writing loses nothing of what
  // memory holds.
  auto stored = decode_registry(read_text(registry_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, registry->snapshot());
}

TEST_F(RegistryTest, ReAddingThroughALinkOrDotDotGivesTheSameProject) {
  make_repo(repo("r"));
  fs::create_directories(repo("sub"));
  fs::create_directory_symlink(repo("r"), repo("link"));
  auto registry = load();
  auto first = registry->add_project(repo("r").string());
  ASSERT_TRUE(first);
  // With the file gone, its absence at the end proves that adding a known project again did not
  // write.
  fs::remove(registry_file());

  // Three spellings of one folder: a symlink to it, a detour through `sub/..`, and a trailing dot.
  // `sub` was created because the file system cannot resolve `sub/..` when `sub` does not exist.
  for (const fs::path& other : {repo("link"), repo("sub") / ".." / "r", repo("r") / "."}) {
    auto again = registry->add_project(other.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first) << other;
  }
  EXPECT_EQ(registry->list().size(), 1u);
  EXPECT_EQ(registry->all_workspaces().size(), 1u);
  EXPECT_FALSE(fs::exists(registry_file())) << "an existing project must not rewrite the file";
}

TEST_F(RegistryTest, AddProjectRefusesWhatIsNotARepository) {
  fs::create_directories(repo("plain"));
  auto registry = load();
  auto missing = registry->add_project(repo("absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "cannot access path: No such file or directory (os error 2)");
  auto plain = registry->add_project(repo("plain").string());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "selected folder is not a git repository");
  EXPECT_FALSE(fs::exists(registry_file()));
}

TEST_F(RegistryTest, AcceptsALinkedWorktreeWhoseGitIsAFile) {
  make_repo(repo("r"));
  // `git worktree add` puts a small `.git` file in the new folder that points back to the main
  // repository. A check that asks for a `.git` directory would refuse such a folder.
  git_ok(repo("r"), {"worktree", "add", "-q", "-b", "side", repo("wt").string()});
  ASSERT_TRUE(fs::is_regular_file(repo("wt") / ".git"));
  auto view = load()->add_project(repo("wt").string());
  ASSERT_TRUE(view) << view.error();
  // The branch is the one checked out in the worktree, not the one checked out in `r`.
  EXPECT_EQ(view->workspaces.at(0).branch, "side");
}

TEST_F(RegistryTest, DetectsTheDefaultBranch) {
  struct Case {
    std::string name;
    // Runs inside the loop, just before the repository is added, so a failing git command shows up
    // under the name of its own case.
    std::function<fs::path()> setup;
    std::optional<std::string> default_branch;
    std::optional<std::string> base_branch;
  };
  // The first branch expected is the project's default, the second is what is checked out. In the
  // first case a local `main` exists, yet origin/HEAD says `trunk` and wins. In the second `main`
  // beats the checked-out `master`. With a detached head both are the text "HEAD", and with an
  // unborn branch both are empty.
  const std::vector<Case> cases = {
      {"origin/HEAD",
       [&] {
         fs::path bare = make_bare(repo("trunk.git"), "trunk");
         fs::path seed = make_repo(repo("seed"), "trunk");
         git_ok(seed, {"push", "-q", bare.string(), "trunk"});
         git_ok(m_tmp.path(), {"clone", "-q", bare.string(), repo("clone").string()});
         git_ok(repo("clone"), {"checkout", "-q", "-b", "main"});
         return repo("clone");
       },
       "trunk", "main"},
      {"main before master",
       [&] {
         fs::path r = make_repo(repo("mm"), "master");
         git_ok(r, {"branch", "main"});
         return r;
       },
       "main", "master"},
      {"develop",
       [&] {
         fs::path r = make_repo(repo("dev"), "develop");
         git_ok(r, {"checkout", "-q", "-b", "feature"});
         return r;
       },
       "develop", "feature"},
      {"branch only on origin",
       [&] {
         fs::path bare = make_bare(repo("m.git"), "master");
         git_ok(make_repo(repo("seed2"), "master"), {"push", "-q", bare.string(), "master"});
         fs::path r = make_repo(repo("only-remote"), "work");
         git_ok(r, {"remote", "add", "origin", bare.string()});
         git_ok(r, {"fetch", "-q", "origin"});
         return r;
       },
       "master", "work"},
      {"detached head",
       [&] {
         fs::path r = make_repo(repo("detached"), "other");
         git_ok(r, {"checkout", "-q", "--detach"});
         return r;
       },
       "HEAD", "HEAD"},
      {"unborn", [&] { return make_repo(repo("unborn"), "fresh", false); }, std::nullopt,
       std::nullopt},
  };
  auto registry = load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = c.setup();
    auto view = registry->add_project(root.string());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->project.default_branch, c.default_branch);
    EXPECT_EQ(view->workspaces.at(0).branch, c.base_branch);
  }
}

TEST_F(RegistryTest, UpdateProjectReplacesOnlyTheGivenFields) {
  make_repo(repo("r"));
  auto registry = load();
  auto view = registry->add_project(repo("r").string());
  ASSERT_TRUE(view);
  const std::string id = view->project.id;

  // Fields left out of the braces are unset, which means "leave as it is".
  auto pinned = registry->update_project(id, {.default_model_key = "m", .account_id = "gh:me"});
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->project.account_id, "gh:me");
  EXPECT_EQ(registry->project_account_id(id), "gh:me");

  // An empty string is a value, not a missing one: name and default branch become "", while an
  // empty account id removes the pin. The prompts are replaced as a whole, so setting `merge`
  // alone drops the other four. The model key is not given and stays "m".
  auto changed = registry->update_project(id, {.name = "",
                                               .default_branch = "",
                                               .prompts = ProjectPrompts{.merge = "m2"},
                                               .account_id = ""});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->project.name, "");
  EXPECT_EQ(changed->project.default_branch, "");
  EXPECT_EQ(changed->project.default_model_key, "m");
  EXPECT_EQ(changed->project.prompts, ProjectPrompts{.merge = "m2"});
  EXPECT_EQ(changed->project.account_id, std::nullopt);
  EXPECT_EQ(changed->workspaces, view->workspaces);
  EXPECT_EQ(registry->prompts(id), ProjectPrompts{.merge = "m2"});

  fs::remove(registry_file());
  auto same = registry->update_project(id, {});
  ASSERT_TRUE(same);
  EXPECT_TRUE(fs::exists(registry_file())) << "update always rewrites the file";

  // An unknown id is an error from the calls that change or list something, and an empty optional
  // from the two plain lookups.
  EXPECT_EQ(registry->update_project("nope", {.name = "x"}).error().text, "unknown project");
  EXPECT_EQ(registry->prompts("nope").error().text, "unknown project");
  EXPECT_EQ(registry->branches("nope").error().text, "unknown project");
  EXPECT_EQ(registry->repo_root("nope"), std::nullopt);
  EXPECT_EQ(registry->project_account_id("nope"), std::nullopt);
}

TEST_F(RegistryTest, RemoveProjectDropsRecordsButTouchesNothingOnDisk) {
  make_repo(repo("a"));
  make_repo(repo("b"));
  auto registry = load();
  auto a = registry->add_project(repo("a").string());
  auto b = registry->add_project(repo("b").string());
  ASSERT_TRUE(a && b);

  EXPECT_TRUE(registry->remove_project(a->project.id));
  ASSERT_EQ(registry->list().size(), 1u);
  EXPECT_EQ(registry->list()[0], *b);
  EXPECT_TRUE(fs::exists(repo("a") / ".git"));
  auto stored = decode_registry(read_text(registry_file()));
  ASSERT_TRUE(stored);
  // The base workspace of `a` has to go together with its project, leaving just the workspaces of
  // `b` in the file.
  EXPECT_EQ(stored->workspaces, b->workspaces);
}

TEST_F(RegistryTest, BranchesListTheCurrentBranchFirst) {
  fs::path r = make_repo(repo("r"), "zeta");
  git_ok(r, {"branch", "alpha"});
  git_ok(r, {"branch", "Beta"});
  auto registry = load();
  auto view = registry->add_project(r.string());
  ASSERT_TRUE(view);
  // `zeta` is checked out, so it leads although it sorts last. The others follow in byte order,
  // where the capital B (0x42) comes before the small a (0x61).
  EXPECT_EQ(registry->branches(view->project.id),
            (std::vector<std::string>{"zeta", "Beta", "alpha"}));
}

}  // namespace
}  // namespace project
