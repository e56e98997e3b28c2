// The core's own git runs (statuses, diffs, listings and index refreshes, in the background and
// for the page's views) start none of the commands a repository's configuration can name. A folder
// the person adds may come with any .git/config (one unpacked from an archive, say), and these runs
// happen without any action of theirs. Commands the person asks for (commit, merge, push, adding
// a worktree, discarding a file) keep the configuration whole.
//
// What git would run during such a read, and how it is kept from doing so:
//   - `core.fsmonitor` naming a hook command: read as false, unless its value is git's own
//     built-in daemon (a boolean true, by git's own reading of booleans: "0800" or "99999999999"
//     is no number to git but a command it runs);
//   - the clean and process commands of filter drivers defined by the repository's own
//     configuration (local or worktree scope, includes from there too): emptied, and the driver
//     no longer required. Drivers of the user's own configuration keep running (git-lfs installs
//     itself there), or every file they filter would read as changed once its times are stale;
//   - hooks (`update-index --refresh` runs post-index-change): `core.hooksPath` is /dev/null;
//   - `diff.external`, diff drivers' commands and textconv: --no-ext-diff and --no-textconv;
//   - all of it again in submodules, whose configuration is not read here: their work trees are
//     not looked into (--ignore-submodules=dirty), so a submodule reads as changed when its
//     checked-out commit moved, not when files inside it did.
//
// Knowing the configuration takes one `git config` run; when that run fails nothing is known, and
// the read is refused with git's reason rather than run with the repository's commands. A guard
// kept between reads (the watcher keeps one per workspace; the page's views share one per folder)
// runs it again only when something that decides it changed: every file that gave a value, every
// file an include names, the user's and the system's files where git looks for them, present or
// not, and HEAD when a branch-conditional include is configured (a checkout writes no
// configuration file, yet changes which of those includes apply).
//
// Plain functions over a plain record; callable from any thread, one guard per thread at a time.
// What the record holds reaches git only as a `GuardedRead` (git_runner.h), which is made here
// and nowhere else, always from a guard just brought up to date.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "git/git_runner.h"

namespace git {

struct ReadGuard {
  // A file that changed less than this before the configuration was read may have changed again
  // after git read it, within the file system's time granularity; until then it is read anew.
  std::chrono::milliseconds settled = std::chrono::seconds(2);
  // Global options for before the subcommand; run only through the `GuardedRead` made from it.
  Args options{};
  // The files the configuration came from, with their device, inode, size and times when it was
  // read. No files: it is read again for every run (nothing read yet, a file changed too recently
  // to be trusted, or a layout whose files cannot all be named here).
  std::vector<std::filesystem::path> files{};
  std::string stamp{};
  // Not empty: the configuration could not be read, and no read may run; the user's sentence.
  std::string refused{};
};

// Reads the configuration that applies in `folder` and what a read must pass to start nothing of
// it. When git cannot tell, `refused` says why.
ReadGuard read_guard(const std::filesystem::path& folder);

// Brings a kept guard up to date, reading the configuration again only when what decides it
// changed (or nothing is kept). Its `settled` stays.
void refresh(ReadGuard& guard, const std::filesystem::path& folder);

// A read of `folder` under the kept guard, brought up to date first as `refresh` does.
GuardedRead guarded_read(ReadGuard& kept, const std::filesystem::path& folder);

// A read of `folder` under the guard that all reads without one of their own share,
// process-wide: a burst of reads in one state of the repository reads its configuration once.
// Kept per folder and per environment that names the user's files; brought up to date as
// `refresh` does, one caller of a folder at a time. Any thread.
GuardedRead shared_read(const std::filesystem::path& folder);

}  // namespace git
