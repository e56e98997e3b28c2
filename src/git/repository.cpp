#include "git/repository.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "git/git_runner.h"
#include "git/text.h"
#include "support/unicode.h"

namespace git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStashMessage = "grovekeep-auto-stash";

bool option_like(std::string_view value) { return value.empty() || value.front() == '-'; }

support::Status check_name(std::string_view value, std::string_view kind) {
  if (option_like(value))
    return support::fail("invalid " + std::string(kind) + ": " + std::string(value));
  return {};
}

support::Status refuse_existing(const std::string& worktree_path) {
  std::error_code ec;
  if (fs::exists(fs::path(worktree_path), ec)) {
    return support::fail("worktree path already exists: " + worktree_path);
  }
  return {};
}

support::Status as_status(const support::Result<std::string>& run) {
  if (!run) return support::fail(run.error());
  return {};
}

// The commit refs/stash points at, empty when there is no stash; tells a stash entry made by this
// run from one that was already there.
std::string stash_top(const fs::path& folder) {
  return std::string(
      support::trim(git_out(folder, {"rev-parse", "--verify", "--quiet", "refs/stash"})));
}

// Pops the entry this run stashed, but only while it is still the newest one, so another tool's
// stash is never applied by mistake. An error names the stash that still holds the changes.
support::Status restore_stash(const fs::path& folder, const std::string& ours) {
  const std::string kept = "your local changes are kept in the stash \"" +
                           std::string(kStashMessage) + "\" (" + ours + ")";
  if (stash_top(folder) != ours) {
    return support::fail("the auto-stash is no longer the newest stash entry; " + kept);
  }
  auto pop = git(folder, {"stash", "pop"});
  if (!pop)
    return support::fail("restoring local changes failed: " + pop.error().text + "; " + kept);
  return {};
}

// The path that `path` was renamed from, as the changes list sees it (the working tree against
// HEAD, git's own rename detection); none when it is not the new side of a rename.
// `diff --raw -z`: ":modes hashes STATUS\0path\0", a rename or copy with both of its paths.
std::optional<std::string> renamed_from(const fs::path& folder, const std::string& path) {
  auto out = git(folder, {"diff", "--raw", "-z", "--end-of-options", "HEAD"});
  if (!out) return std::nullopt;
  const auto fields = detail::nul_fields(*out);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view header = fields[i];
    if (!header.starts_with(':')) continue;
    const std::string_view code = header.substr(header.rfind(' ') + 1);
    const bool two_paths = !code.empty() && (code.front() == 'R' || code.front() == 'C');
    if (two_paths && code.front() == 'R' && i + 2 < fields.size() && fields[i + 2] == path)
      return std::string(fields[i + 1]);
    i += two_paths ? 2 : 1;
  }
  return std::nullopt;
}

}  // namespace

support::Status check_revision(std::string_view revision) {
  return check_name(revision, "revision");
}

support::Status check_new_branch_name(const fs::path& folder, std::string_view name) {
  const std::string text(name);
  if (option_like(name)) return support::fail("invalid branch name: " + text);
  auto run = run_git(folder, {"check-ref-format", "--branch", text});
  if (!run) return support::fail(run.error());
  if (!run->success) return support::fail("invalid branch name: " + text);
  return {};
}

support::Result<std::string> commit_all(const fs::path& folder, const std::string& message) {
  if (auto added = git(folder, {"add", "-A"}); !added) return support::fail(added.error());
  auto run = run_git(folder, {"commit", "-m", message});
  if (!run) return support::fail(run.error());
  const std::string& out = run->out;
  const std::string& err = run->err;
  if (!run->success) {
    // Only a refused commit can mean "nothing to commit"; a message or a hook output quoting the
    // words on a successful commit must not turn it into a failure.
    if (out.find("nothing to commit") != std::string::npos ||
        err.find("nothing to commit") != std::string::npos) {
      return support::fail("nothing to commit");
    }
    return support::fail(std::string(support::trim(out + "\n" + err)));
  }
  return out.empty() ? err : out;
}

bool has_branch(const fs::path& folder, const std::string& name) {
  if (option_like(name)) return false;
  // With -a the pattern is matched against both refs/heads/<p> and refs/remotes/<p>, so a branch
  // that exists only on origin needs its own "origin/<name>" pattern.
  std::string out = git_out(
      folder, {"branch", "-a", "--list", name, "origin/" + name, "--format=%(refname:short)"});
  const std::string remote = "origin/" + name;
  for (std::string_view line : detail::lines(out)) {
    std::string_view trimmed = support::trim(line);
    if (trimmed == name || trimmed == remote) return true;
  }
  return false;
}

support::Result<std::vector<std::string>> list_branches(const fs::path& folder) {
  auto listed = git(folder, {"branch", "--format=%(refname:short)"});
  if (!listed) return support::fail(listed.error());
  std::vector<std::string> names;
  for (std::string_view line : detail::lines(*listed)) {
    std::string_view trimmed = support::trim(line);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  auto head = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!head) return names;
  const std::string current(support::trim(*head));
  std::ranges::stable_sort(names, {}, [&](const std::string& name) {
    return std::make_tuple(name != current, std::string_view(name));
  });
  return names;
}

bool remote_branch_exists(const fs::path& folder, const std::string& branch) {
  return git(folder, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + branch})
      .has_value();
}

support::Result<std::vector<RemoteInfo>> list_remotes(const fs::path& folder) {
  auto listed = git(folder, {"remote", "-v"});
  if (!listed) return support::fail(listed.error());
  std::vector<RemoteInfo> remotes;
  for (std::string_view line : detail::lines(*listed)) {
    auto tokens = support::split_whitespace(line);
    if (tokens.size() < 2) continue;
    const std::string name(tokens[0]);
    if (std::ranges::any_of(remotes, [&](const RemoteInfo& r) { return r.name == name; })) {
      continue;
    }
    remotes.push_back({.name = name, .url = std::string(tokens[1])});
  }
  return remotes;
}

std::optional<std::string> resolve_git_dir(const fs::path& folder) {
  auto dir = git(folder, {"rev-parse", "--absolute-git-dir"});
  if (!dir) return std::nullopt;
  std::string_view trimmed = support::trim(*dir);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

support::Status add_worktree(const fs::path& folder, const std::string& worktree_path,
                             const std::string& new_branch, const std::string& base_branch) {
  if (auto free = refuse_existing(worktree_path); !free) return free;
  if (auto ok = check_name(base_branch, "branch name"); !ok) return ok;
  if (auto ok = check_new_branch_name(folder, new_branch); !ok) return ok;
  return as_status(git(folder, {"worktree", "add", "-b", new_branch, "--end-of-options",
                                worktree_path, base_branch}));
}

support::Status add_worktree_existing(const fs::path& folder, const std::string& worktree_path,
                                      const std::string& branch) {
  if (auto free = refuse_existing(worktree_path); !free) return free;
  if (auto ok = check_name(branch, "branch name"); !ok) return ok;
  return as_status(git(folder, {"worktree", "add", "--end-of-options", worktree_path, branch}));
}

support::Status remove_worktree(const fs::path& folder, const std::string& worktree_path,
                                Force force) {
  Args args{"worktree", "remove"};
  if (force == Force::Yes) args.push_back("--force");
  args.push_back(worktree_path);
  return as_status(git(folder, args));
}

support::Status prune_worktrees(const fs::path& folder) {
  return as_status(git(folder, {"worktree", "prune"}));
}

bool has_local_branch(const fs::path& folder, const std::string& name) {
  if (option_like(name)) return false;
  return git(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + name})
      .has_value();
}

support::Status delete_branch(const fs::path& folder, const std::string& name) {
  if (auto ok = check_name(name, "branch name"); !ok) return ok;
  return as_status(git(folder, {"branch", "-D", "--end-of-options", name}));
}

support::Status rename_branch(const fs::path& folder, const std::string& old_name,
                              const std::string& new_name) {
  if (auto ok = check_name(old_name, "branch name"); !ok) return ok;
  if (auto ok = check_new_branch_name(folder, new_name); !ok) return ok;
  return as_status(git(folder, {"branch", "-m", "--end-of-options", old_name, new_name}));
}

support::Status fetch_pr(const fs::path& folder, const std::string& remote, int64_t number,
                         const std::string& local_branch) {
  if (number <= 0) {
    return support::fail("invalid pull request number: " + std::to_string(number));
  }
  if (auto ok = check_name(remote, "remote name"); !ok) return ok;
  if (auto ok = check_new_branch_name(folder, local_branch); !ok) return ok;
  return as_status(git(folder, {"fetch", "--force", "--end-of-options", remote,
                                "pull/" + std::to_string(number) + "/head:" + local_branch}));
}

support::Result<std::string> current_branch(const fs::path& folder) {
  auto head = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!head) return support::fail(head.error());
  std::string_view trimmed = support::trim(*head);
  if (trimmed.empty()) return support::fail("not on a branch");
  return std::string(trimmed);
}

support::Result<std::string> merge_into_base(const fs::path& folder, const std::string& branch,
                                             const std::string& base) {
  if (auto ok = check_name(branch, "branch name"); !ok) return support::fail(ok.error());
  if (auto ok = check_name(base, "branch name"); !ok) return support::fail(ok.error());

  // The branch to come back to is read before anything changes, so a failure here leaves the
  // checkout untouched.
  auto start = current_branch(folder);
  if (!start) return support::fail(start.error());
  // A detached head reads as "HEAD", which after the switch would name the base branch; the way
  // back is then the commit itself.
  if (*start == "HEAD") {
    auto commit = git(folder, {"rev-parse", "--verify", "HEAD"});
    if (!commit) return support::fail(commit.error());
    start = std::string(support::trim(*commit));
  }

  const std::string stash_before = stash_top(folder);
  (void)git(folder, {"stash", "push", "-u", "-m", kStashMessage});
  const std::string stash_after = stash_top(folder);
  const bool stashed = !stash_after.empty() && stash_after != stash_before;

  auto put_back = [&]() -> support::Status {
    return stashed ? restore_stash(folder, stash_after) : support::Status{};
  };

  // checkout takes no --end-of-options in this git; the "-" check above keeps base a branch.
  if (auto switched = git(folder, {"checkout", base}); !switched) {
    auto restored = put_back();
    if (!restored) return support::fail(switched.error().text + "; " + restored.error().text);
    return support::fail(switched.error());
  }

  auto merged = git(folder, {"merge", "--no-edit", "--end-of-options", branch});
  if (!merged) {
    // A conflicted merge would otherwise block the switch back and the stash pop.
    (void)git(folder, {"merge", "--abort"});
    (void)git(folder, {"checkout", *start});
    const std::string failure = "merge failed: " + merged.error().text;
    auto restored = put_back();
    if (!restored) return support::fail(failure + "; " + restored.error().text);
    return support::fail(failure);
  }

  (void)git(folder, {"checkout", *start});
  const bool fast_forward = merged->find("Fast-forward") != std::string::npos;
  const std::string summary = std::string(fast_forward ? "Fast-forward merged `" : "Merged `") +
                              branch + "` into `" + base + "`.";
  if (auto restored = put_back(); !restored)
    return support::fail(summary + " But " + restored.error().text);
  return summary;
}

support::Status discard_file(const fs::path& folder, const std::string& relative_path) {
  if (detail::leaves_folder(relative_path)) return support::fail("path escapes the workspace");

  // The file itself may be gone (a deleted tracked file) or be a link; only the folder it sits in
  // must resolve inside the workspace, symlinked parents included.
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return support::fail(detail::os_error_text(ec.value()));
  const fs::path full = root / relative_path;
  const fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  if (ec || !detail::is_within(root, parent)) return support::fail("path escapes the workspace");
  // The repository's own files are never a change to discard, whichever way the path leads
  // there (a ".git" in it, or a link to the .git folder).
  for (const fs::path& part : {fs::path(relative_path), parent.lexically_relative(root)}) {
    for (const fs::path& piece : part) {
      if (piece == ".git") return support::fail("cannot discard a path inside .git");
    }
  }

  // A pathspec would read "a*" or ":(glob)**" as patterns; the page names one file.
  const std::string pathspec = literal_pathspec(relative_path);
  auto probe = run_git(folder, {"cat-file", "-e", "HEAD:" + relative_path});
  if (!probe) return support::fail(probe.error());
  if (probe->success) {
    return as_status(
        git(folder, {"restore", "--source=HEAD", "--staged", "--worktree", "--", pathspec}));
  }
  // Asked before the new path goes, while git still pairs the two.
  const std::optional<std::string> origin = renamed_from(folder, relative_path);
  (void)git(folder, {"rm", "--cached", "--force", "--", pathspec});
  // Only a file is discarded: a folder (even an empty one) stays. remove() unlinks a symbolic
  // link itself, never its target.
  const fs::path target = parent / full.filename();
  if (!fs::is_directory(fs::symlink_status(target, ec))) fs::remove(target, ec);
  // Undoing a rename brings back the file it was renamed from, as the last commit holds it; a file
  // standing at that path that git does not track is the user's, and stays as it is.
  if (origin) {
    const bool occupied = fs::exists(fs::symlink_status(root / *origin, ec));
    Args restore = {"restore", "--source=HEAD", "--staged"};
    if (!occupied) restore.push_back("--worktree");
    restore.insert(restore.end(), {"--", literal_pathspec(*origin)});
    return as_status(git(folder, restore));
  }
  return {};
}

}  // namespace git
