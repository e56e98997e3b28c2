// The headless core's start and memory with 50 workspaces (real worktrees) and 10 conversations
// of 1,000 entries open, beside an empty program started the same way in the same run (the
// floor): time from the start to the boot URL on standard output (goal <= 60 ms), and resident
// memory once the workspaces are watched and the chats open (goal <= 30 MB). The shared
// libraries the core maps are counted too (no window toolkit among them).
//
// Usage: headless_bench [--starts=N]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

constexpr size_t kWorkspaces = 50;
constexpr size_t kChats = 10;
constexpr int kEntries = 1000;

// How many shared objects the process maps, and whether the window toolkit is among them.
std::pair<size_t, bool> libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> seen;
  bool toolkit = false;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so") == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find("libgtk") != std::string::npos || path.find("libwebkit") != std::string::npos ||
        path.find("libjavascriptcore") != std::string::npos) {
      toolkit = true;
    }
    seen.insert(path);
  }
  return {seen.size(), toolkit};
}

double empty_start_ms(double* rss) {
  auto start = Clock::now();
  auto child = support::Child::spawn(support::SpawnOptions{.program = EMPTY_PROGRAM,
                                                           .stdout_mode = support::Stdio::Pipe,
                                                           .stderr_mode = support::Stdio::Null});
  if (!child) die(child.error().text);
  auto line = (*child)->out().read_line();
  const double ms = ms_between(start, Clock::now());
  if (!line || !line->has_value()) die("the empty program printed nothing");
  if (rss) *rss = rss_mib((*child)->pid());
  (*child)->terminate();
  (void)(*child)->wait();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 15;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--starts=", 9) == 0) starts = std::atoi(argv[i] + 9);

  const fs::path root = temp_dir("gk-headless-bench");
  const fs::path data = data_folder(root);
  const fs::path repo = root / "repo";
  make_repo(repo, 200);
  std::vector<fs::path> folders;
  for (size_t i = 1; i < kWorkspaces; ++i) {
    const fs::path folder =
        data / "worktrees" / "p0000000000000001" / ("task-" + std::to_string(i));
    run_git(repo,
            {"worktree", "add", "-q", "-b", "task-" + std::to_string(i), folder.string(), "main"});
    folders.push_back(folder);
  }
  const auto workspaces = write_registry(data, repo, kWorkspaces, folders);
  std::vector<std::string> chats;
  for (size_t i = 0; i < kChats; ++i) chats.push_back(workspaces[i].id);
  write_chats(data, chats, kEntries);
  silent_agent(root / "bin");

  std::vector<double> core_ms, empty_ms;
  for (int i = 0; i < starts; ++i) {
    empty_ms.push_back(empty_start_ms(nullptr));
    Core core({.root = root});
    core_ms.push_back(ms_between(core.started, core.boot_line_at));
  }
  double empty_rss = 0;
  empty_start_ms(&empty_rss);

  double rss = 0;
  std::pair<size_t, bool> libs;
  {
    Core core({.root = root});
    PageClient page(core, Ack::Quick);
    for (const std::string& id : chats) {
      Json opened = page.call("chat_open", Json{{"workspaceId", id}});
      if (!opened.contains("ok")) die("chat_open: " + opened.dump());
    }
    page.call("get_sidebar_snapshot");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the start-up watch is done by then
    rss = rss_mib(core.pid());
    libs = libraries(core.pid());
  }
  report("headless start to boot URL (median)", median(core_ms), "ms", median(empty_ms),
         "an empty program", "<= 60 ms");
  report("resident memory, 50 workspaces, 10 chats open", rss, "MiB", empty_rss, "an empty program",
         "<= 30 MB");
  std::printf("  shared objects mapped: %zu; window toolkit loaded: %s\n", libs.first,
              libs.second ? "yes" : "no");
  fs::remove_all(root);
  return 0;
}
