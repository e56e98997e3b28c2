// The stream path a person watches: one agent stdout line to the page's WebSocket frame, through
// the real core (engine, chat manager with its chat.db writes, bridge) at 5,000 updates a second,
// a tool call every 100 updates, for one 100,000-update turn. Beside it the floor: the same agent
// lines relayed bare, each read from the agent's pipe and sent as one WebSocket frame.
//
// Every line carries the time the agent wrote it (CLOCK_MONOTONIC), the client notes when its
// frame arrived; both clients ACK by the system's own rules. Figures: p99 (goal <= 1 ms), p50
// (goal <= 3x the relay's), and the p99 of the last 10,000 updates against the first 10,000
// (goal: flat). Beside them, what each side cost in processor time during the turn.
//
// Usage: stream_bench [--updates=N] [--rate=N]
#include <time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_data.h"
#include "core_harness.h"

namespace {

using namespace bench;

constexpr size_t kToolEvery = 100;

long long monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// The stamp "@<ns>@" in a frame, or -1.
long long stamp_of(std::string_view frame) {
  const size_t at = frame.find('@');
  if (at == std::string_view::npos) return -1;
  return std::strtoll(frame.data() + at + 1, nullptr, 10);
}

struct Latencies {
  std::vector<double> us;  // in the order the updates were sent
  double cpu_seconds = 0;  // the relaying process's processor time during the turn

  void report_all(const std::string& what, const Latencies& floor) const {
    report(what + ": p99", percentile(us, 0.99), "us", percentile(floor.us, 0.99), "bare relay",
           "<= 1000 us");
    report(what + ": p50", percentile(us, 0.5), "us", percentile(floor.us, 0.5), "bare relay",
           "<= 3x");
    const size_t tenth = std::min<size_t>(10'000, us.size() / 2);
    std::vector<double> first(us.begin(), us.begin() + static_cast<long>(tenth));
    std::vector<double> last(us.end() - static_cast<long>(tenth), us.end());
    report(what + ": p99 of the last 10,000", percentile(last, 0.99), "us", percentile(first, 0.99),
           "p99 of the first 10,000", "flat (~1x)");
    // A stall of the machine moves the p99 of 10,000 updates; the median shows whether the work
    // per update grows with the turn.
    std::printf("  p50 of the first 10,000 %.0f us, of the last 10,000 %.0f us\n",
                percentile(first, 0.5), percentile(last, 0.5));
    std::printf("  max %.0f us\n", percentile(us, 1.0));
    std::printf(
        "  processor time during the turn: %.2f s, the bare relay's %.2f s"
        " (with its client)\n",
        cpu_seconds, floor.cpu_seconds);
    // The machine's own share: the relay's first and last 10,000 measured the same way.
    if (floor.us.size() >= 2 * tenth && tenth > 0) {
      std::vector<double> floor_first(floor.us.begin(),
                                      floor.us.begin() + static_cast<long>(tenth));
      std::vector<double> floor_last(floor.us.end() - static_cast<long>(tenth), floor.us.end());
      std::printf("  bare relay: p99 of the first 10,000 %.0f us, of the last 10,000 %.0f us\n",
                  percentile(floor_first, 0.99), percentile(floor_last, 0.99));
    }
  }
};

// The agent's lines, relayed one frame each to a client over loopback.
Latencies bare_relay(size_t updates, size_t rate) {
  net::io_context io;
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  Latencies out;
  std::thread client([&] {
    net::io_context cio;
    websocket::stream<tcp::socket> ws(cio);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1", "/");
    beast::flat_buffer buffer;
    for (size_t i = 0; i < updates; ++i) {
      ws.read(buffer);
      const long long now = monotonic_ns();
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.clear();
      out.us.push_back(static_cast<double>(now - stamp_of(text)) / 1000.0);
    }
  });
  websocket::stream<tcp::socket> server(acceptor.accept());
  server.next_layer().set_option(tcp::no_delay(true));
  server.accept();
  server.text(true);
  auto agent = support::Child::spawn(support::SpawnOptions{
      .program = BENCH_AGENT,
      .args = {"--bare", "--updates=" + std::to_string(updates), "--rate=" + std::to_string(rate),
               "--tool-every=" + std::to_string(kToolEvery)},
      .stdin_mode = support::Stdio::Pipe,
      .stdout_mode = support::Stdio::Pipe,
      .stderr_mode = support::Stdio::Null,
  });
  if (!agent) die(agent.error().text);
  const double cpu_before = cpu_seconds_of(::getpid());
  if (!(*agent)->in().write_all("go\n")) die("the agent took no input");
  for (size_t i = 0; i < updates; ++i) {
    auto line = (*agent)->out().read_line();
    if (!line || !line->has_value()) die("the agent stopped");
    server.write(net::buffer(**line));
  }
  client.join();
  out.cpu_seconds = cpu_seconds_of(::getpid()) - cpu_before;
  return out;
}

// The same lines through the core: a chat turn whose agent is the paced benchmark agent.
Latencies through_core(size_t updates, size_t rate) {
  const fs::path root = temp_dir("gk-stream-bench");
  const fs::path data = data_folder(root);
  const fs::path repo = root / "repo";
  make_repo(repo);
  write_registry(data, repo, 1);
  write_script(root / "bin" / "opencode", std::string("exec '") + BENCH_AGENT +
                                              "' --updates=" + std::to_string(updates) +
                                              " --rate=" + std::to_string(rate) +
                                              " --tool-every=" + std::to_string(kToolEvery));
  Latencies out;
  {
    Core core({.root = root});
    // The same client as the relay's, ACKing by the system's rules, as a browser does.
    PageClient page(core, Ack::System);
    page.listen("chat:block");
    page.listen("chat:turn");
    const std::string ws = "p0000000000000001-base";
    page.call("chat_open", Json{{"workspaceId", ws}});
    // The core's own start-up work (the first watch and reconcile, the agent's start) is over
    // before the turn, as it is by the time a person has typed a message.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    out.us.reserve(updates);
    bool ended = false;
    auto note = [&](const std::string& text) {
      const long long now = monotonic_ns();
      if (text.find("\"event\":\"chat:turn\"") != std::string::npos) {
        ended = true;
        return;
      }
      const long long sent = stamp_of(text);
      if (sent > 0) out.us.push_back(static_cast<double>(now - sent) / 1000.0);
    };
    const double cpu_before = cpu_seconds_of(core.pid());
    Json sent =
        page.call("chat_send", Json{{"workspaceId", ws}, {"display", "go"}, {"sent", "go"}}, note);
    if (!sent.contains("ok")) die("chat_send: " + sent.dump());
    while (!ended) note(page.receive_text());
    out.cpu_seconds = cpu_seconds_of(core.pid()) - cpu_before;
    if (out.us.size() != updates) {
      die("the page saw " + std::to_string(out.us.size()) + " of " + std::to_string(updates) +
          " updates");
    }
  }
  fs::remove_all(root);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t updates = 100'000;
  size_t rate = 5'000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--updates=", 10) == 0)
      updates = std::strtoull(argv[i] + 10, nullptr, 10);
    if (std::strncmp(argv[i], "--rate=", 7) == 0) rate = std::strtoull(argv[i] + 7, nullptr, 10);
  }
  std::printf("%zu updates at %zu a second, a tool call every %zu...\n", updates, rate, kToolEvery);
  std::fflush(stdout);
  // STREAM_BENCH_CORE_ONLY leaves the relay out, to look at the core alone (a profiler, say).
  const Latencies relay =
      std::getenv("STREAM_BENCH_CORE_ONLY") ? Latencies{{1.0}} : bare_relay(updates, rate);
  const Latencies core = through_core(updates, rate);
  // STREAM_BENCH_SERIES=<file> writes each update's latency, one a line, to look at where the
  // tail falls in the turn; the relay's go to <file>.relay.
  if (const char* series = std::getenv("STREAM_BENCH_SERIES")) {
    auto write_series = [](const std::string& path, const Latencies& latencies) {
      if (FILE* f = std::fopen(path.c_str(), "w")) {
        for (double us : latencies.us) std::fprintf(f, "%.1f\n", us);
        std::fclose(f);
      }
    };
    write_series(series, core);
    write_series(std::string(series) + ".relay", relay);
  }
  core.report_all("agent line to page frame, through the core", relay);
  return 0;
}
