/*
 * Builds scenes by running the real git program, one child process per step, through git_ok. A
 * step that fails is recorded as a test failure but does not stop the helper that asked for it, so
 * the steps after it still run. Commits need an identity, which isolate_git puts in this process's
 * environment for every git started later.
 */
#include "testkit/git_repo.h"

#include <stdlib.h>

namespace testkit {

namespace fs = std::filesystem;

std::string git_ok(const fs::path& dir, const std::vector<std::string>& args,
                   std::vector<support::EnvChange> env) {
  support::SpawnOptions options{.program = "git", .args = args, .cwd = dir};
  options.env = {{.name = "LC_ALL", .value = "C"},
                 {.name = "GIT_TERMINAL_PROMPT", .value = "0"},
                 {.name = "GIT_OPTIONAL_LOCKS", .value = "0"}};
  for (auto& change : env) options.env.push_back(std::move(change));
  support::RunResult result = support::run(options);
  if (!result.ok()) {
    ADD_FAILURE() << "git " << ::testing::PrintToString(args) << " in " << dir << ": "
                  << result.describe();
    return {};
  }
  return result.out;
}

std::vector<support::EnvChange> without_user_git_config() {
  // An empty global file and no system file; no identity is set here, so a commit run with these
  // alone must get one elsewhere.
  return {{.name = "GIT_CONFIG_GLOBAL", .value = "/dev/null"},
          {.name = "GIT_CONFIG_NOSYSTEM", .value = "1"}};
}

void isolate_git(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "Test", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "test@example.test", 1);
  ::setenv("GIT_COMMITTER_NAME", "Test", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "test@example.test", 1);
}

void GitEnvironment::SetUp() {
  m_home = std::make_unique<TempDir>("gk-git-home");
  isolate_git(m_home->path());
}

fs::path make_repo(const fs::path& dir, const RepoOptions& options) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", options.branch});
  // Without a commit HEAD names a branch that does not exist yet, so there is nothing to push.
  if (options.commit) {
    write_text(dir / options.file, "hello\n");
    git_ok(dir, {"add", options.file});
    git_ok(dir, {"commit", "-q", "-m", "initial"});
  }
  return dir;
}

fs::path make_bare(const fs::path& dir, const std::string& head) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "--bare", "-b", head});
  return dir;
}

fs::path make_repo_with_origin(const fs::path& parent, const std::string& name) {
  const fs::path origin = make_bare(parent / (name + "-origin.git"));
  const fs::path repo = make_repo(parent / name);
  git_ok(repo, {"remote", "add", "origin", origin.string()});
  // Works because both helpers default to main; -u records the upstream, so ahead and behind
  // counts have something to compare with.
  git_ok(repo, {"push", "-q", "-u", "origin", "main"});
  return repo;
}

}  // namespace testkit
