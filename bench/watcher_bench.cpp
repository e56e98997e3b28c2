// The git watcher on a large setup: 50 worktrees of a repository with 5,000 files.
//
// Figures, each beside its floor from the same run:
//   - one recompute of a 5,000-file worktree (clean; with work in progress just edited, when the
//     line counts must be read; with the same work settled, when the kept counts serve) against
//     one `git status --porcelain` on its refreshed index (goal <= 1.2x);
//   - `git status` on a freshly checked-out index (git re-reads every file) against the same
//     index once the watcher refreshed it;
//   - the git CPU time 50 idle worktrees cost in a minute of the watcher's production timing, its
//     periodic refresh round included, against one `git status` per worktree per round (goal
//     <= 1 s); the one-time cost of watching them (each index refreshed once) is shown beside.
// Usage: watcher_bench [--idle_seconds=N] [--runs=N]
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "git/changes.h"
#include "git/git_runner.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "watcher/git_watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWorktrees = 50;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 50;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "watcher_bench: %s\n", why.c_str());
  std::exit(1);
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void git_ok(const fs::path& dir, const git::Args& args) {
  auto out = git::git(dir, args);
  if (!out) die("git " + args.at(0) + " failed: " + out.error().text);
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Medians of `a` and `b` run alternately, so a shared machine's changing load falls on both.
std::pair<double, double> paired_median_ms(int runs, const std::function<void()>& a,
                                           const std::function<void()>& b) {
  std::vector<double> a_ms, b_ms;
  auto time = [](const std::function<void()>& body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (int i = 0; i < runs; ++i) {
    a_ms.push_back(time(a));
    b_ms.push_back(time(b));
  }
  std::sort(a_ms.begin(), a_ms.end());
  std::sort(b_ms.begin(), b_ms.end());
  return {a_ms[a_ms.size() / 2], b_ms[b_ms.size() / 2]};
}

void report(const char* what, double figure, const char* unit, double floor, const char* floor_what,
            const char* goal) {
  std::printf("%-46s %9.3f %s   floor %9.3f %s (%s)   ratio %5.2f   goal %s\n", what, figure, unit,
              floor, unit, floor_what, floor > 0 ? figure / floor : 0.0, goal);
  std::fflush(stdout);
}

void git_status(const fs::path& folder) { (void)git::git(folder, {"status", "--porcelain"}); }

struct Setup {
  fs::path root;
  fs::path repo;
  std::vector<std::string> worktrees;  // folders; ids are "wt-<n>"
  std::unique_ptr<project::Registry> registry;
  support::Emitter emitter;  // drops every event

  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path add_worktree(const std::string& name) {
    const fs::path folder = root / "worktrees" / name;
    git_ok(repo, {"worktree", "add", "-q", "-b", name, folder.string(), "main"});
    return folder;
  }
};

std::unique_ptr<Setup> build_setup() {
  auto setup = std::make_unique<Setup>();
  std::string pattern = (fs::temp_directory_path() / "gk-watcher-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("no temporary folder");
  setup->root = pattern;
  const fs::path config = setup->root / "gitconfig";
  write_text(config, "[user]\n\tname = Bench\n\temail = bench@example.test\n");
  ::setenv("HOME", setup->root.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  setup->repo = setup->root / "repo";
  fs::create_directories(setup->repo);
  git_ok(setup->repo, {"init", "-q", "-b", "main"});
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = setup->repo / "src" / ("module" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      write_text(folder / ("file" + std::to_string(f) + ".txt"),
                 "line one of " + std::to_string(f) + "\nline two\nline three\n");
    }
  }
  git_ok(setup->repo, {"add", "-A"});
  git_ok(setup->repo, {"commit", "-q", "-m", "initial"});
  for (int w = 0; w < kWorktrees; ++w) {
    const fs::path folder = setup->add_worktree("wt-" + std::to_string(w));
    // Some work in progress in each: edited files and a new one.
    for (int f = 0; f < 10; ++f) {
      write_text(folder / "src" / ("module" + std::to_string(f)) / "file0.txt", "changed\n");
    }
    write_text(folder / "notes.txt", "a\nb\n");
    setup->worktrees.push_back(folder.string());
  }
  setup->registry = project::Registry::load(setup->root / "registry.json",
                                            setup->root / "worktrees", setup->root / "quick")
                        .value();
  return setup;
}

std::unique_ptr<watcher::GitWatcher> open_watcher(Setup& setup, watcher::Timing timing) {
  auto opened = watcher::GitWatcher::open(setup.emitter, *setup.registry, timing);
  if (!opened) die(opened.error().text);
  return std::move(*opened);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 60;
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) idle_seconds = std::atoi(argv[i] + 15);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
  }
  std::printf("building %d worktrees of a repository with %d files...\n", kWorktrees,
              kFolders * kFilesPerFolder);
  std::fflush(stdout);
  auto setup = build_setup();

  // One worktree, fresh from its checkout, then refreshed by the watcher once it was quiet.
  {
    const fs::path fresh = setup->add_worktree("fresh");
    const double racy_ms = median_ms(runs, [&] { git_status(fresh); });
    auto watcher = open_watcher(*setup, {});
    watcher->watch("fresh", fresh.string());
    std::this_thread::sleep_for(3000ms);
    watcher.reset();
    const double refreshed_ms = median_ms(runs, [&] { git_status(fresh); });
    report("git status, freshly checked-out index", racy_ms, "ms", refreshed_ms,
           "the same after the watcher's refresh", "-");

    auto active = open_watcher(*setup, {.refresh = 3'600'000ms});
    active->watch("fresh", fresh.string());
    active->set_active("fresh");
    std::this_thread::sleep_for(2500ms);
    auto [clean_ms, clean_status_ms] = paired_median_ms(
        runs, [&] { active->recompute_and_emit("fresh"); }, [&] { git_status(fresh); });
    report("recompute, 5,000 files, clean", clean_ms, "ms", clean_status_ms,
           "git status --porcelain", "<= 1.2x");
    for (int f = 0; f < 10; ++f) {
      write_text(fresh / "src" / ("module" + std::to_string(f)) / "file0.txt", "changed\n");
    }
    write_text(fresh / "notes.txt", "a\nb\n");
    std::this_thread::sleep_for(1000ms);
    auto [busy_ms, busy_status_ms] = paired_median_ms(
        runs, [&] { active->recompute_and_emit("fresh"); }, [&] { git_status(fresh); });
    report("recompute, 5,000 files, 11 just edited", busy_ms, "ms", busy_status_ms,
           "git status --porcelain", "<= 1.2x");
    // Once the edits are older than the watcher's settling time, a recompute that finds them as
    // they were (a build writing into ignored folders, the slow timer) keeps their line counts.
    std::this_thread::sleep_for(2500ms);
    auto [settled_ms, settled_status_ms] = paired_median_ms(
        runs, [&] { active->recompute_and_emit("fresh"); }, [&] { git_status(fresh); });
    report("recompute, 5,000 files, 11 changed, settled", settled_ms, "ms", settled_status_ms,
           "git status --porcelain", "<= 1.2x");
    const double separate_ms = median_ms(runs, [&] {
      (void)git::diff_stat(fresh);
      (void)git::changes(fresh, "HEAD");
      (void)git::current_branch(fresh);
    });
    std::printf("  (the three separate views the recompute replaces: %.3f ms)\n", separate_ms);
  }

  // 50 idle worktrees with work in progress under the production timing: their watch (with the
  // one index refresh each), then a minute of idleness with its periodic refresh round(s).
  std::printf("watching %d worktrees, then idle for %d s...\n", kWorktrees, idle_seconds);
  std::fflush(stdout);
  const double watch_before = cpu_seconds(RUSAGE_CHILDREN);
  auto watcher = open_watcher(*setup, {});
  for (int w = 0; w < kWorktrees; ++w) {
    watcher->watch("wt-" + std::to_string(w), setup->worktrees[w]);
  }
  std::this_thread::sleep_for(5s);  // the index refreshes, 2 s after the watch, and what follows
  const double watch_cpu = cpu_seconds(RUSAGE_CHILDREN) - watch_before;
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  const double self_before = cpu_seconds(RUSAGE_SELF);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double git_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  const double self_cpu = cpu_seconds(RUSAGE_SELF) - self_before;
  watcher.reset();
  // What one round of plain recomputes would cost at least: one status per worktree.
  const int rounds = std::max(1, (idle_seconds + 5) / 45);
  const double floor_before = cpu_seconds(RUSAGE_CHILDREN);
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& folder : setup->worktrees) git_status(folder);
  }
  const double floor_cpu = cpu_seconds(RUSAGE_CHILDREN) - floor_before;
  const double per_minute = 60.0 / idle_seconds;
  report("git CPU of 50 idle worktrees, per minute", git_cpu * per_minute, "s",
         floor_cpu * per_minute, "one git status per worktree per round", "<= 1 s");
  std::printf(
      "  (%d refresh round(s) in the window; the watcher's own CPU %.3f s; the watch of all\n"
      "   %d before it, index refreshes included, cost %.3f s of git CPU once)\n",
      rounds, self_cpu, kWorktrees, watch_cpu);
  return 0;
}
