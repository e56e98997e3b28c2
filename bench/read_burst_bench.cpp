// A burst of file-diff reads over the real bridge, as the diff view of a large change asks for
// them: one page client sends `workspace_file_diff` for every changed file of a workspace at once,
// while a second client asks for `list_projects` (a cheap command) every 50 ms and times each
// answer. What a person feels is the cheap command's answer time while the burst runs; the goal
// is 100 ms. Also printed: how long the burst takes to be answered and how many `git config` runs
// it cost (counted by a `git` on the core's PATH that notes each one and runs the real git).
//
// Usage: read_burst_bench [--files=N] [--core=EXECUTABLE (another build, to compare with)]
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 1000;
  fs::path exe = GROVEKEEP_EXE;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) files = std::strtoul(argv[i] + 8, nullptr, 10);
    if (std::strncmp(argv[i], "--core=", 7) == 0) exe = argv[i] + 7;
  }

  const fs::path root = temp_dir("gk-read-burst-bench");
  const fs::path data = data_folder(root);
  const fs::path repo = root / "repo";
  make_repo(repo, files);
  std::vector<std::string> paths;
  for (size_t i = 0; i < files; ++i) {
    const std::string path = "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    write_file(repo / path, "line one changed\nline two\nline three\n");
    paths.push_back(path);
  }
  const auto workspaces = write_registry(data, repo, 1);
  const std::string ws = workspaces.at(0).id;
  silent_agent(root / "bin");
  const fs::path config_runs = root / "config-runs";
  write_script(root / "bin" / "git", "case \"$1\" in config) echo >> '" + config_runs.string() +
                                         "';; esac\nexec /usr/bin/git \"$@\"");

  {
    Core core({.root = root, .exe = exe});
    std::fprintf(stderr, "core up, waiting for the start-up watch\n");
    {
      PageClient events(core, Ack::Quick);
      events.listen("workspace:git");
      while (events.receive_text_within(std::chrono::seconds(2))) {
      }
    }

    PageClient probe(core, Ack::Quick);
    std::vector<double> idle_ms;
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      (void)probe.call_text("list_projects");
      idle_ms.push_back(ms_between(start, Clock::now()));
    }

    std::fprintf(stderr, "sending %zu file diffs at once\n", files);
    const size_t runs_before = lines_in(config_runs);
    PageClient burst(core, Ack::Quick);
    std::atomic<bool> answered{false};
    const auto burst_start = Clock::now();
    double burst_ms = 0;
    std::thread reader([&] {
      for (const std::string& path : paths) {
        burst.send({{"id", burst.next_id()},
                    {"cmd", "workspace_file_diff"},
                    {"args", {{"workspaceId", ws}, {"file", path}}}});
      }
      for (size_t i = 0; i < paths.size(); ++i) {
        const std::string text = burst.receive_text();
        if (text.find("\"ok\":") == std::string::npos) die("a diff failed: " + text.substr(0, 200));
      }
      burst_ms = ms_between(burst_start, Clock::now());
      answered = true;
    });
    std::vector<double> beside_ms;
    while (!answered) {
      const auto start = Clock::now();
      (void)probe.call_text("list_projects");
      beside_ms.push_back(ms_between(start, Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.join();
    const size_t runs = lines_in(config_runs) - runs_before;

    std::printf("burst of %zu file diffs answered in %.0f ms; %zu git config runs during it\n",
                files, burst_ms, runs);
    const auto over =
        std::count_if(beside_ms.begin(), beside_ms.end(), [](double ms) { return ms > 100; });
    std::printf(
        "list_projects beside the burst: %zu answers, median %.3f ms, p90 %.3f ms, p99 %.3f ms, "
        "max %.3f ms; %zd over 100 ms\n",
        beside_ms.size(), median(beside_ms), percentile(beside_ms, 0.9),
        percentile(beside_ms, 0.99), percentile(beside_ms, 1.0), over);
    report("list_projects beside the burst (max)", percentile(beside_ms, 1.0), "ms",
           median(idle_ms), "list_projects alone, median", "<= 100 ms");
  }
  fs::remove_all(root);
  return 0;
}
