// The git watcher on a large setup: 50 worktrees of a repository with 5,000 files.
//
// Figures: the watcher's recompute of the active workspace against running the same git
// commands directly (their ratio, goal <= 1.2), the inotify watches the setup uses, and the CPU
// time over 60 idle seconds (goal: near zero; the periodic refresh falls into that window once).
// `--idle_seconds=N` shortens or lengthens the idle window.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "git/changes.h"
#include "git/git_runner.h"
#include "git/repository.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "watcher/git_watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWorktrees = 50;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 50;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

bool git_ok(const fs::path& dir, const git::Args& args) {
  auto out = git::git(dir, args);
  if (!out) std::fprintf(stderr, "git %s failed: %s\n", args.at(0).c_str(), out.error().c_str());
  return out.has_value();
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Setup {
  fs::path root;
  std::vector<std::string> worktrees;  // folders; ids are "wt-<n>"
  std::unique_ptr<project::Registry> registry;
  support::Emitter emitter;  // drops every event
  std::unique_ptr<watcher::GitWatcher> watcher;

  ~Setup() {
    watcher.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::unique_ptr<Setup> build_setup() {
  auto setup = std::make_unique<Setup>();
  std::string pattern = (fs::temp_directory_path() / "gk-watcher-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return nullptr;
  setup->root = pattern;
  const fs::path config = setup->root / "gitconfig";
  write_text(config, "[user]\n\tname = Bench\n\temail = bench@example.test\n");
  ::setenv("HOME", setup->root.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  const fs::path repo = setup->root / "repo";
  fs::create_directories(repo);
  if (!git_ok(repo, {"init", "-q", "-b", "main"})) return nullptr;
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = repo / "src" / ("module" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      write_text(folder / ("file" + std::to_string(f) + ".txt"),
                 "line one of " + std::to_string(f) + "\nline two\nline three\n");
    }
  }
  if (!git_ok(repo, {"add", "-A"}) || !git_ok(repo, {"commit", "-q", "-m", "initial"})) {
    return nullptr;
  }
  for (int w = 0; w < kWorktrees; ++w) {
    const std::string name = "wt-" + std::to_string(w);
    const fs::path folder = setup->root / "worktrees" / name;
    if (!git_ok(repo, {"worktree", "add", "-q", "-b", name, folder.string(), "main"})) {
      return nullptr;
    }
    // Some work in progress in each: edited files and new ones.
    for (int f = 0; f < 10; ++f) {
      write_text(folder / "src" / ("module" + std::to_string(f)) / "file0.txt", "changed\n");
    }
    write_text(folder / "notes.txt", "a\nb\n");
    setup->worktrees.push_back(folder.string());
  }
  setup->registry = project::Registry::load(setup->root / "registry.json",
                                            setup->root / "worktrees", setup->root / "quick");
  return setup;
}

Setup* g_setup = nullptr;

void BM_WatcherRecompute(benchmark::State& state) {
  for (auto _ : state) g_setup->watcher->recompute_and_emit("wt-0");
}

void BM_DirectGit(benchmark::State& state) {
  const fs::path folder = g_setup->worktrees.at(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(git::diff_stat(folder));
    benchmark::DoNotOptimize(git::changes(folder, "HEAD"));
    benchmark::DoNotOptimize(git::current_branch(folder));
  }
}

// Keeps the mean real time per iteration of every run for the summary.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        m_seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto found = m_seconds.find(name);
    return found == m_seconds.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 60;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) {
      idle_seconds = std::atoi(argv[i] + 15);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  std::printf("building %d worktrees of a repository with %d files...\n", kWorktrees,
              kFolders * kFilesPerFolder);
  auto setup = build_setup();
  if (!setup) return 1;
  g_setup = setup.get();
  auto opened = watcher::GitWatcher::open(setup->emitter, *setup->registry);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  setup->watcher = std::move(*opened);

  const auto watch_start = std::chrono::steady_clock::now();
  for (int w = 0; w < kWorktrees; ++w) {
    setup->watcher->watch("wt-" + std::to_string(w), setup->worktrees[w]);
  }
  const std::chrono::duration<double> watch_time = std::chrono::steady_clock::now() - watch_start;
  setup->watcher->set_active("wt-0");
  std::this_thread::sleep_for(2s);  // git's own index rewrites after the first recomputes settle

  benchmark::RegisterBenchmark("watcher_recompute_active", BM_WatcherRecompute)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("direct_git_same_commands", BM_DirectGit)
      ->Unit(benchmark::kMillisecond);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double watcher_s = reporter.seconds("watcher_recompute_active");
  const double direct_s = reporter.seconds("direct_git_same_commands");
  std::printf("\nwatching %d worktrees took %.2f s\n", kWorktrees, watch_time.count());
  std::printf("inotify watches in use: %zu (%.1f per worktree)\n", setup->watcher->watch_count(),
              static_cast<double>(setup->watcher->watch_count()) / kWorktrees);
  if (direct_s > 0) {
    std::printf("recompute %.2f ms vs direct git %.2f ms: ratio %.3f (goal <= 1.2)\n",
                watcher_s * 1e3, direct_s * 1e3, watcher_s / direct_s);
  }

  std::this_thread::sleep_for(2s);
  std::printf("idle for %d s...\n", idle_seconds);
  std::fflush(stdout);
  const double self_before = cpu_seconds(RUSAGE_SELF);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double self_cpu = cpu_seconds(RUSAGE_SELF) - self_before;
  const double children_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  std::printf(
      "idle CPU over %d s: watcher process %.3f s, git children %.3f s "
      "(a %d s window holds %d periodic refresh round(s) of %d workspaces)\n",
      idle_seconds, self_cpu, children_cpu, idle_seconds, idle_seconds / 45, kWorktrees);
  return 0;
}
