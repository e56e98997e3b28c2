// Answers larger than a TCP segment over the real bridge: get_sidebar_snapshot with 500
// workspaces and chat_open on a 100,000-entry chat, asked by a page client that delays its ACKs
// as a browser does, beside the same calls from a client that ACKs every segment at once (the
// floor: what the answer costs without any wait for an ACK). A server that lets Nagle's
// algorithm hold a frame's tail for the ACK shows ~40 ms here. A call is timed from its send to
// the arrival of its answer's frame; the client's own parsing of the answer is left out.
//
// Usage: bridge_bench [--calls=N]
#include <cstdio>
#include <cstring>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

constexpr size_t kWorkspaces = 500;
constexpr int kEntries = 100'000;

double time_call(PageClient& page, const std::string& cmd, const Json& args, size_t* bytes) {
  auto start = Clock::now();
  const std::string text = page.call_text(cmd, args);
  auto end = Clock::now();
  Json answer = Json::parse(text);
  if (!answer.contains("ok")) die(cmd + ": " + answer.dump());
  if (bytes) *bytes = text.size();
  return ms_between(start, end);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 40;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::atoi(argv[i] + 8);

  const fs::path root = temp_dir("gk-bridge-bench");
  const fs::path data = data_folder(root);
  const fs::path repo = root / "repo";
  make_repo(repo);
  const auto workspaces = write_registry(data, repo, kWorkspaces);
  const std::string chat_ws = workspaces.at(1).id;
  write_chats(data, {chat_ws}, kEntries);
  silent_agent(root / "bin");

  {
    Core core({.root = root});
    // The steady state: the start-up watch of every workspace is over once workspace:git has
    // been quiet for a while.
    std::fprintf(stderr, "core up, waiting for the start-up watch\n");
    {
      PageClient events(core, Ack::Quick);
      events.listen("workspace:git");
      size_t frames = 0;
      while (events.receive_text_within(std::chrono::seconds(2))) ++frames;
      std::fprintf(stderr, "%zu workspace:git events\n", frames);
    }

    struct Row {
      const char* what;
      std::string cmd;
      Json args;
      const char* goal;
    };
    const std::vector<Row> rows = {
        {"get_sidebar_snapshot, 500 workspaces", "get_sidebar_snapshot", Json::object(),
         "<= 5 ms"},
        {"chat_open, 100,000 entries", "chat_open", Json{{"workspaceId", chat_ws}}, "<= 2 ms"},
    };
    std::fprintf(stderr, "measuring\n");
    PageClient delayed(core, Ack::Delayed);
    PageClient quick(core, Ack::Quick);
    for (const Row& row : rows) {
      std::vector<double> slow_ms, fast_ms;
      size_t bytes = 0;
      for (int i = 0; i < 3; ++i) {
        time_call(delayed, row.cmd, row.args, nullptr);
        time_call(quick, row.cmd, row.args, nullptr);
      }
      for (int i = 0; i < calls; ++i) {
        slow_ms.push_back(time_call(delayed, row.cmd, row.args, &bytes));
        fast_ms.push_back(time_call(quick, row.cmd, row.args, nullptr));
      }
      std::printf("%s: answer of %zu bytes; delayed-ACK client p90 %.3f ms, max %.3f ms\n",
                  row.what, bytes, percentile(slow_ms, 0.9), percentile(slow_ms, 1.0));
      report(std::string(row.what) + " (median)", median(slow_ms), "ms", median(fast_ms),
             "client that ACKs at once", row.goal);
    }
  }
  fs::remove_all(root);
  return 0;
}
