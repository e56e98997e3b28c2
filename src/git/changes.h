// The change views of a workspace: changed files with line counts, the totals shown in the sidebar,
// one file's unified diff and the list of all files.
//
// Plain functions over the git runner, callable from any thread (the watcher's threads and command
// handlers call them at once for the same folder). Listings fail only when the repository's
// configuration cannot be read (read_guard.h), with that reason: a failing git, a folder that is
// not there or not a repository, or an unknown base give empty listings and zero counts. Untracked
// files are read only when they are regular files (never a FIFO, device or link). Every git run
// here goes through a `GuardedRead` (git_runner.h, read_guard.h): no command the repository's
// configuration names is started. Those without a guard of the caller's share the folder's
// (`shared_read`), so a burst of reads costs one configuration read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "git/read_guard.h"
#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace git {

struct FileChange {
  std::string path;    // relative to the workspace; a renamed file under its new path
  std::string status;  // "added", "deleted", "renamed", "modified" or "untracked"
  uint32_t insertions = 0;
  uint32_t deletions = 0;

  bool operator==(const FileChange&) const = default;
};

constexpr auto json_fields(std::type_identity<FileChange>) {
  return support::record<FileChange>("struct FileChange")
      .member("path", &FileChange::path)
      .member("status", &FileChange::status)
      .member("insertions", &FileChange::insertions)
      .member("deletions", &FileChange::deletions);
}

struct DiffStat {
  uint32_t files = 0;       // entries of the short status, untracked files included
  uint32_t insertions = 0;  // against HEAD, plus every untracked file's lines
  uint32_t deletions = 0;

  bool operator==(const DiffStat&) const = default;
};

constexpr auto json_fields(std::type_identity<DiffStat>) {
  return support::record<DiffStat>("struct DiffStat")
      .member("files", &DiffStat::files)
      .member("insertions", &DiffStat::insertions)
      .member("deletions", &DiffStat::deletions);
}

// Keys in field order, every key written.
using support::to_json;

// Files changed against `base` (a revision), each once, sorted by path in byte order. A base that
// could be taken for an option gives an empty list.
[[nodiscard]] support::Result<std::vector<FileChange>> changes(const std::filesystem::path& folder,
                                                               const std::string& base);

[[nodiscard]] support::Result<DiffStat> diff_stat(const std::filesystem::path& folder);

// The unified diff of one file against `base`; for an untracked file (or one unchanged against
// base) the diff from /dev/null, so it shows wholly added; empty when there is nothing.
// "path escapes the workspace" for a path that leaves the folder (absolute, a ".." piece, or
// resolving outside it through a link); "invalid revision: {}" for a base starting with "-". A
// folder that does not exist gives the empty text.
[[nodiscard]] support::Result<std::string> file_diff(const std::filesystem::path& folder,
                                                     const std::string& relative_path,
                                                     const std::string& base);

// Tracked and untracked, not ignored, relative paths, each once, in byte order.
[[nodiscard]] support::Result<std::vector<std::string>> list_files(
    const std::filesystem::path& folder);

// What the watcher shows of a workspace, read with each git command at most once: the diff
// statistics, the changed files against HEAD (when asked for) and the checked-out branch ("HEAD"
// when detached; none when git cannot tell). The same values as diff_stat, changes(folder, "HEAD")
// and current_branch give, for less: one status run tells which files changed, so a clean
// workspace costs that one run, and the line counts are read for the changed paths only.
struct WorkspaceState {
  DiffStat diff_stat{};
  std::optional<std::vector<FileChange>> changes{};
  std::optional<std::string> branch{};
};
// The line counts of a workspace's tracked changes as last read, with what they were read from:
// the status records, HEAD, and each changed file's times, size and inode. A later reading that
// finds all of it the same takes the counts from here instead of running `git diff` again (a build
// writing into ignored folders sets off recomputes that change nothing). Counts are kept only when
// every file was last changed at least `settled` before the reading began, so a file rewritten
// within the file system's timestamp granularity cannot look unchanged.
struct TrackedCounts {
  std::chrono::milliseconds settled = std::chrono::seconds(2);
  std::string key{};                 // empty: nothing kept
  std::string output{};              // what `git diff --numstat [--raw] -z HEAD` printed for them
  std::vector<std::string> paths{};  // the changed tracked paths the last status named
  std::string stats{};               // their file times then; empty when unsettled or none
};
// `guard` is the caller's kept guard (read_guard.h), brought up to date here; without one the
// folder's shared guard serves. A guard that refuses the read gives the empty state.
WorkspaceState workspace_state(const std::filesystem::path& folder, bool with_changes,
                               TrackedCounts* counts = nullptr, ReadGuard* guard = nullptr);

// Brings the index's cached file times up to date (`git update-index -q --refresh`), so later
// runs stop re-reading files whose times the index could not yet trust (a freshly checked-out
// worktree's). git takes the index lock only when it is free and leaves the index as it was when
// nothing needed refreshing. Failures (the lock held, no repository) are ignored.
void refresh_index(const std::filesystem::path& folder);

}  // namespace git
