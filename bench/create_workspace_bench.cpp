// create_workspace on a large repository beside `git worktree add -b` alone, the floor the
// command cannot go below: both check out the same tree, one after the other, five times each.
// By default the repository is synthetic: one commit of 40,000 small files in 400 folders, about
// the size of a documentation project (tldr's 38,500 pages); `--tree DIR` commits a copy of a real
// folder instead (for example /usr/include: 25,000 headers of every size). What the page does not
// wait for (the watcher's watches and first counts, the supervisor's pass) runs after the answer
// and is shown apart, as the time until the new workspace's first workspace:git event.
//
// Usage: create_workspace_bench [--files=N (default 40000)] [--tree=DIR]
//                               [--core=EXECUTABLE (another build, to compare with)]
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
  size_t files = 40000;
  std::optional<fs::path> tree;
  fs::path exe = GROVEKEEP_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) {
      files = std::stoul(arg.substr(8));
    } else if (arg.rfind("--tree=", 0) == 0) {
      tree = arg.substr(7);
    } else if (arg.rfind("--core=", 0) == 0) {
      exe = arg.substr(7);
    } else {
      die("unknown argument " + arg);
    }
  }
  const fs::path root = temp_dir("gk-create-bench");
  const fs::path repo = root / "repo";
  std::string what;
  if (tree) {
    std::printf("committing a copy of %s...\n", tree->c_str());
    std::fflush(stdout);
    fs::copy(*tree, repo, fs::copy_options::recursive | fs::copy_options::skip_symlinks);
    run_git(repo, {"init", "-q", "-b", "main"});
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "initial"});
    what = "a copy of " + tree->string();
  } else {
    std::printf("making a repository of %zu files...\n", files);
    std::fflush(stdout);
    make_repo(repo, files);
    what = std::to_string(files) + " small files in folders of 100";
  }
  silent_agent(root / "bin");

  Core core({.root = root, .exe = exe});
  PageClient page(core, Ack::Delayed);
  page.listen("workspace:git");
  Json project = page.call("add_project", Json{{"path", repo.string()}});
  if (!project.contains("ok")) die("add_project: " + support::to_compact(project));
  const std::string project_id = project["ok"]["id"];

  std::vector<double> alone, command, counted;
  for (int round = 0; round <= kRounds; ++round) {  // round 0 warms the caches up
    const fs::path floor_path = root / "floor" / ("w" + std::to_string(round));
    auto start = Clock::now();
    run_git(repo, {"worktree", "add", "-q", "-b", "floor-" + std::to_string(round), "--",
                   floor_path.string(), "main"});
    const double alone_ms = ms_between(start, Clock::now());

    // Events that come before the answer are kept with their times.
    std::vector<std::pair<std::string, Clock::time_point>> seen;
    auto note = [&](const std::string& text) {
      Json frame = Json::parse(text);
      if (frame.contains("event")) seen.emplace_back(frame["payload"]["workspaceId"], Clock::now());
    };
    start = Clock::now();
    Json ws =
        page.call("create_workspace", Json{{"projectId", project_id}, {"base", "main"}}, note);
    const double command_ms = ms_between(start, Clock::now());
    if (!ws.contains("ok")) die("create_workspace: " + support::to_compact(ws));
    const std::string created = ws["ok"]["id"];
    // The counts of the new workspace, which the page shows once they come.
    double counted_ms = -1;
    while (counted_ms < 0) {
      for (const auto& [id, at] : seen) {
        if (id == created) counted_ms = ms_between(start, at);
      }
      if (counted_ms >= 0) break;
      auto text = page.receive_text_within(std::chrono::seconds(60));
      if (!text) die("no workspace:git for the new workspace");
      note(*text);
    }
    if (round > 0) {
      alone.push_back(alone_ms);
      command.push_back(command_ms);
      counted.push_back(counted_ms);
    }
    Json removed =
        page.call("remove_workspace", Json{{"workspaceId", created}, {"force", true}}, note);
    if (!removed.contains("ok")) die("remove_workspace: " + support::to_compact(removed));
    run_git(repo, {"worktree", "remove", "--force", floor_path.string()});
  }

  std::printf("repository: one commit of %s; %d rounds after one to warm up\n", what.c_str(),
              kRounds);
  report("create_workspace, median", median(command), "ms", median(alone),
         "git worktree add -b alone", "<= 1.1x");
  report("create_workspace, worst", *std::max_element(command.begin(), command.end()), "ms",
         *std::max_element(alone.begin(), alone.end()), "git worktree add -b alone, worst", "");
  report("until the first workspace:git, median", median(counted), "ms", median(command),
         "create_workspace's answer", "");
  fs::remove_all(root);
  return 0;
}
