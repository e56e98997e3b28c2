// Costs of the agent engine on a streamed answer, the path every turn of every chat walks:
//   1. the pieces, on 100,000 chunk updates: the JSON-RPC reader (pipe to handler), the JSON
//      parse and protocol record parse it feeds, and the turn assembler that folds the records;
//   2. one 10,000-update turn through the whole engine (agent process, reader, engine task,
//      event queue), and the same turn read by the reference ACP client (the npm package
//      @agentclientprotocol/sdk on Node) from the same agent, with the ratio of the two.
// Every figure is the median of several runs; the agent is the benchmark agent of this folder,
// which formats its lines before the clock starts and writes them as fast as the pipe takes them.
//
// Usage: engine_bench [--runs=N] [--turns=N]
// The reference client needs `node` on PATH and `npm ci` run in bench/node; without them only
// this engine's figures are printed.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/assembler.h"
#include "engine/acp_connection.h"
#include "engine/acp_engine.h"
#include "engine/acp_schema.h"
#include "engine/engine.h"
#include "support/json/json.h"
#include "support/process/process.h"

namespace {

namespace acp = engine::acp;
using Clock = std::chrono::steady_clock;
using support::Json;

constexpr size_t kPieceUpdates = 100'000;
constexpr size_t kTurnUpdates = 10'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "engine_bench: %s\n", why.c_str());
  std::exit(1);
}

void report_pieces(std::string_view what, const std::vector<double>& runs_ms, size_t updates) {
  double med = median(runs_ms);
  double best = *std::min_element(runs_ms.begin(), runs_ms.end());
  std::printf("%-40s %9.1f ns/update  (median %.2f ms, best %.2f ms per %zu updates)\n",
              std::string(what).c_str(), med * 1e6 / static_cast<double>(updates), med, best,
              updates);
}

// The agent's flood of chunk lines as it writes them, without its leading "ready" line.
std::vector<std::string> flood_lines(size_t count) {
  support::SpawnOptions options{.program = BENCH_AGENT,
                                .args = {fmt::format("--flood={}", count)},
                                .stdin_mode = support::Stdio::Pipe};
  auto run = support::run(options, std::chrono::minutes(2), "go\n");
  if (!run.ok()) die(run.describe());
  std::vector<std::string> lines;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (lines.size() != count + 1) die("the agent's flood has the wrong number of lines");
  lines.erase(lines.begin());
  return lines;
}

// One pass of the connection's reader over the agent's flood: from the agent's first byte to the
// handler holding the last update.
double reader_run(size_t count) {
  // Shared with the handlers, which the reader thread may still call after this returns.
  struct Progress {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    size_t seen = 0;
    std::optional<Clock::time_point> last;
  };
  auto progress = std::make_shared<Progress>();

  acp::Handlers handlers;
  handlers.on_session_update = [progress, count](Json params) {
    // The waiter is woken only twice: a wake-up per update would be measured as the reader's.
    std::lock_guard lock(progress->mutex);
    if (!progress->ready) {
      progress->ready = true;
      progress->cv.notify_all();
    } else if (++progress->seen == count) {
      progress->last = Clock::now();
      progress->cv.notify_all();
    }
  };
  handlers.on_closed = [progress](std::optional<acp::RpcError>) {
    std::lock_guard lock(progress->mutex);
    progress->cv.notify_all();
  };

  auto connection = acp::Connection::start(
      support::SpawnOptions{.program = BENCH_AGENT, .args = {fmt::format("--flood={}", count)}},
      std::move(handlers));
  if (!connection) die(connection.error().text);
  {
    std::unique_lock lock(progress->mutex);
    if (!progress->cv.wait_for(lock, std::chrono::seconds(30), [&] { return progress->ready; })) {
      die("the agent never became ready");
    }
  }
  Clock::time_point start = Clock::now();
  if (auto sent = (*connection)->notify("bench/go", Json::object()); !sent) die(sent.error().text);
  std::unique_lock lock(progress->mutex);
  if (!progress->cv.wait_for(lock, std::chrono::minutes(2),
                             [&] { return progress->last.has_value(); })) {
    die(fmt::format("the reader delivered {} of {} updates", progress->seen, count));
  }
  double ms = std::chrono::duration<double, std::milli>(*progress->last - start).count();
  lock.unlock();
  (*connection)->kill();
  return ms;
}

void bench_pieces(int runs) {
  std::printf("== %zu streamed agent_message_chunk updates\n", kPieceUpdates);
  const std::vector<std::string> lines = flood_lines(kPieceUpdates);
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  std::printf("(%.1f MB of JSON-RPC lines, %zu bytes per line on average)\n",
              static_cast<double>(bytes) / 1e6, bytes / lines.size());

  std::vector<double> times;
  for (int r = 0; r < runs; ++r) times.push_back(reader_run(kPieceUpdates));
  report_pieces("JSON-RPC reader (pipe to handler)", times, kPieceUpdates);

  std::vector<Json> params(lines.size());
  times.clear();
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    for (size_t i = 0; i < lines.size(); ++i) {
      Json message = Json::parse(lines[i], nullptr, false);
      params[i] = std::move(message["params"]);
    }
    times.push_back(ms_since(start));
  }
  report_pieces("  of which JSON parse of a line", times, kPieceUpdates);

  std::vector<acp::SessionUpdate> updates;
  times.clear();
  for (int r = 0; r < runs; ++r) {
    updates.clear();
    updates.reserve(params.size());
    auto start = Clock::now();
    for (const Json& p : params) {
      auto parsed = acp::parse_session_notification(p);
      if (!parsed) die("an update did not parse: " + parsed.error().text);
      updates.push_back(std::move(parsed->update));
    }
    times.push_back(ms_since(start));
  }
  report_pieces("protocol records (session/update params)", times, kPieceUpdates);

  times.clear();
  size_t text_size = 0;
  for (int r = 0; r < runs; ++r) {
    chat::assembler::TurnAssembler assembler([] { return int64_t{0}; });
    auto start = Clock::now();
    for (const auto& u : updates) {
      if (!assembler.apply(u)) die("a chunk changed no block");
    }
    times.push_back(ms_since(start));
    if (assembler.blocks().size() != 1) die("the chunks of one message made several blocks");
    text_size = std::get<chat::model::TextBlock>(assembler.blocks().front()).text.size();
  }
  report_pieces("turn assembler (record to block)", times, kPieceUpdates);
  std::printf("(one text block of %zu bytes)\n", text_size);
}

struct TurnFigures {
  std::vector<double> turns_ms;
  size_t text_size = 0;
};

// Turns through a running engine: the prompt command sent, every update event taken from the
// chat manager's queue and its text joined, up to the turn's end.
TurnFigures engine_turns(int turns, const std::filesystem::path& folder) {
  auto [tx, rx] = engine::EventQueue::channel();
  engine::EngineHandle handle = acp::spawn_engine(
      "bench", folder, std::move(tx),
      acp::AgentLaunch{.program = BENCH_AGENT,
                       .args_before_folder = {fmt::format("--updates={}", kTurnUpdates), "--cwd"}});
  // A plain blocking receive, as the chat manager takes its events: a failed engine still ends
  // with Error and Closed, so nothing here waits forever.
  auto next = [&rx]() -> engine::EngineEvent {
    auto pair = rx.recv();
    if (!pair) die("the engine's event queue closed");
    if (auto* error = pair->second.get_if<engine::EngineEvent::Error>()) {
      die("the engine failed: " + error->text);
    }
    return std::move(pair->second);
  };
  while (!next().is<engine::EngineEvent::SessionReady>()) {
  }

  TurnFigures figures;
  for (int t = 0; t < turns; ++t) {
    std::string text;
    size_t received = 0;
    auto start = Clock::now();
    handle.send(engine::EngineCommand::Prompt{.entry_id = "bench",
                                              .inputs = {engine::PromptInput::Text{"stream"}}});
    while (true) {
      engine::EngineEvent ev = next();
      if (auto* end = ev.get_if<engine::EngineEvent::TurnEnded>()) {
        if (!end->stop.is<engine::StopKind::Completed>()) {
          die("the turn ended with " + engine::debug_text(end->stop));
        }
        break;
      }
      if (auto* u = ev.get_if<engine::EngineEvent::Update>()) {
        ++received;
        if (auto* chunk = std::get_if<acp::AgentMessageChunk>(u->update.get())) {
          if (auto* t = std::get_if<acp::TextContent>(&chunk->chunk.content)) text += t->text;
        }
      }
    }
    figures.turns_ms.push_back(ms_since(start));
    if (received != kTurnUpdates) die(fmt::format("the turn delivered {} updates", received));
    if (t > 0 && text.size() != figures.text_size) die("the turns' texts differ");
    figures.text_size = text.size();
  }
  return figures;
}

// The same turns read by the reference client; none when it cannot run here.
std::optional<std::vector<double>> reference_turns(int turns, std::string_view mode) {
  std::filesystem::path dir = BENCH_NODE_DIR;
  if (!support::find_executable("node")) {
    std::printf("reference client skipped: node is not on PATH\n");
    return std::nullopt;
  }
  if (!std::filesystem::exists(dir / "node_modules" / "@agentclientprotocol" / "sdk")) {
    std::printf("reference client skipped: run `npm ci --prefix %s` first\n", dir.c_str());
    return std::nullopt;
  }
  support::SpawnOptions options{
      .program = "node",
      .args = {(dir / "drive.mjs").string(), BENCH_AGENT, std::to_string(kTurnUpdates),
               std::to_string(turns), std::string(mode)},
      .cwd = dir};
  auto run = support::run(options, std::chrono::minutes(5));
  if (!run.ok()) die(run.describe());
  std::string_view out = run.out;
  while (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  out = out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1);
  Json result = Json::parse(out, nullptr, false);
  if (!result.is_object() || !result.contains("turns_ms")) die("the driver printed no figures");
  return result["turns_ms"].get<std::vector<double>>();
}

void report_turns(std::string_view who, const std::vector<double>& turns_ms) {
  std::vector<double> warm(turns_ms.begin() + 1, turns_ms.end());
  std::printf("%-44s median %8.2f ms  best %8.2f ms  first %8.2f ms  (%.0f ns/update)\n",
              std::string(who).c_str(), median(warm), *std::min_element(warm.begin(), warm.end()),
              turns_ms.front(), median(warm) * 1e6 / static_cast<double>(kTurnUpdates));
}

void bench_turns(int turns) {
  std::printf(
      "\n== one %zu-update turn: a first turn, then %d more in the same session (median and "
      "best of those)\n",
      kTurnUpdates, turns);
  std::string templ = (std::filesystem::temp_directory_path() / "gk-bench-engine-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) die("cannot make a temporary folder");
  std::filesystem::path folder = templ;

  TurnFigures ours = engine_turns(turns + 1, folder);
  std::filesystem::remove_all(folder);
  report_turns("grovekeep engine", ours.turns_ms);
  std::printf("(%zu bytes of text per turn)\n", ours.text_size);

  std::optional<double> reference;
  std::optional<double> reference_first;
  for (std::string_view mode : {"handler", "session"}) {
    auto theirs = reference_turns(turns + 1, mode);
    if (!theirs) return;
    report_turns(fmt::format("@agentclientprotocol/sdk, {}",
                             mode == "handler" ? "notification handler" : "ActiveSession.readText"),
                 *theirs);
    double med = median(std::vector<double>(theirs->begin() + 1, theirs->end()));
    // The faster of the two ways of reading is the reference the goal is measured against.
    reference = reference ? std::min(*reference, med) : med;
    reference_first =
        reference_first ? std::min(*reference_first, theirs->front()) : theirs->front();
  }
  double ratio =
      median(std::vector<double>(ours.turns_ms.begin() + 1, ours.turns_ms.end())) / *reference;
  std::printf(
      "\nratio engine / reference client (its faster reading): %.3f  (goal: at most 0.5, %s)\n",
      ratio, ratio <= 0.5 ? "met" : "NOT met");
  std::printf("ratio on the first turn of a session:                  %.3f\n",
              ours.turns_ms.front() / *reference_first);
}

int count_arg(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
      int n = std::atoi(argv[i] + name.size() + 1);
      if (n < 1) die(fmt::format("{} must be a positive count", name));
      return n;
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifndef NDEBUG
  std::printf("(an unoptimised build: configure with -DCMAKE_BUILD_TYPE=Release for figures)\n");
#endif
  int runs = count_arg(argc, argv, "--runs", 5);
  int turns = count_arg(argc, argv, "--turns", 9);
  bench_pieces(runs);
  bench_turns(turns);
  return 0;
}
