// The first sidebar after a start with 500 workspaces (real worktrees of a 200-file repository):
// the first get_sidebar_snapshot and a command sent right after it (on a second connection, so
// its answer waits for no event frame), while the core is still watching its workspaces; beside them the same calls once every workspace's counts are
// known (the floor). The counts the first answer lacked arrive as workspace:git events; the time
// until the last of them is shown too.
//
// Usage: sidebar_bench
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

constexpr size_t kWorkspaces = 500;

}  // namespace

int main() {
  const fs::path root = temp_dir("gk-sidebar-bench");
  const fs::path data = data_folder(root);
  const fs::path repo = root / "repo";
  std::printf("making %zu worktrees...\n", kWorkspaces - 1);
  std::fflush(stdout);
  make_repo(repo, 200);
  std::vector<fs::path> folders;
  for (size_t i = 1; i < kWorkspaces; ++i) {
    const fs::path folder = data / "worktrees" / "p0000000000000001" / ("task-" + std::to_string(i));
    run_git(repo, {"worktree", "add", "-q", "-b", "task-" + std::to_string(i), folder.string(), "main"});
    if (i % 10 == 0) write_file(folder / "notes.txt", "work in progress\n");
    folders.push_back(folder);
  }
  write_registry(data, repo, kWorkspaces, folders);
  silent_agent(root / "bin");

  {
    Core core({.root = root});
    PageClient page(core, Ack::Delayed);
    page.listen("workspace:git");
    // A second page connection that listens to nothing: its answers wait for no event frame.
    PageClient other(core, Ack::Delayed);
    std::set<std::string> announced;
    auto note = [&](const std::string& text) {
      Json frame = Json::parse(text);
      if (frame.contains("event")) announced.insert(frame["payload"]["workspaceId"]);
    };

    auto start = Clock::now();
    Json first = page.call("get_sidebar_snapshot", Json::object(), note);
    const double first_ms = ms_between(start, Clock::now());
    start = Clock::now();
    other.call("list_projects");
    const double next_ms = ms_between(start, Clock::now());
    if (!first.contains("ok") || first["ok"].size() != kWorkspaces) die("odd sidebar answer");
    std::set<std::string> without_counts;
    for (const Json& row : first["ok"]) {
      const Json& stat = row["diffStat"];
      if (stat["files"] == 0 && stat["insertions"] == 0) without_counts.insert(row["workspaceId"]);
    }

    // Every workspace gets announced: the start-up watch, or the counting the sidebar asked for.
    while (announced.size() < kWorkspaces) {
      auto text = page.receive_text_within(std::chrono::seconds(60));
      if (!text) die("workspace:git stopped with " + std::to_string(announced.size()) + " seen");
      note(*text);
    }
    const double all_ms = ms_between(core.boot_line_at, Clock::now());

    std::vector<double> settled_sidebar, settled_next;
    for (int i = 0; i < 15; ++i) {
      start = Clock::now();
      page.call("get_sidebar_snapshot", Json::object(), note);
      settled_sidebar.push_back(ms_between(start, Clock::now()));
      start = Clock::now();
      other.call("list_projects");
      settled_next.push_back(ms_between(start, Clock::now()));
    }
    std::printf("first answer: %zu of %zu rows had no counts yet; every workspace announced %.0f ms "
                "after the boot line\n",
                without_counts.size(), kWorkspaces, all_ms);
    report("first get_sidebar_snapshot, 500 workspaces", first_ms, "ms", median(settled_sidebar),
           "once every count is known", "<= 50 ms");
    report("the command right after it (list_projects)", next_ms, "ms", median(settled_next),
           "the same, settled", "not held up");
  }
  fs::remove_all(root);
  return 0;
}
