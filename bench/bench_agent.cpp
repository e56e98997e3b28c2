// An Agent Client Protocol agent that streams answers as fast as a pipe takes them, so that a
// client's own cost is what a benchmark of it measures.
//
// Usage: bench_agent [--updates=N] [--rate=R] [--tool-every=K] [--flood=N] [--cwd FOLDER]
//   --updates=N  every session/prompt streams N agent_message_chunk updates of one message, then
//                answers end_turn (with usage, as opencode does); the default is 10000
//   --rate=R     paces the updates at R a second instead, each formatted as it is sent and
//                carrying its send time ("@<CLOCK_MONOTONIC ns>@" in its text); with
//                --tool-every=K every K-th update starts a tool call instead (its title carries
//                the time)
//   --flood=N    no handshake: sends one update of session "ready", waits for any line on its
//                input, then sends N chunk updates of session "flood" and exits with status 0
// Every burst is formatted before the clock that measures it can start: the prompt's lines once at
// start-up, the flood's before its "ready" line. Each is then written with as few writes as the
// pipe allows.
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kSession = "ses_bench0000000000000000000001";

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void send(const Json& message) { write_all(message.dump() + "\n"); }

// The words a model streams: short pieces of varying length, some with non-ASCII text and
// characters JSON must escape, as real answers have.
std::string piece(size_t i) {
  static constexpr std::string_view kWords[] = {
      "The ",     "function ", "returns ",  "early ",      "when ",       "the ",
      "cache ",   "is ",       "empty;\n",  "otherwise ",  "it ",         "walks ",
      "each ",    "entry ",    "and ",      "\"merges\" ", "their ",      "ranges ",
      "(café → ", "naïve) ",   "`fold()` ", "\tthen ",     "writes.\n\n", "Done. "};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  return std::string(kWords[i % kCount]);
}

std::string chunk_lines(const std::string& session, const std::string& message_id, size_t count) {
  std::string out;
  out.reserve(count * 200);
  for (size_t i = 0; i < count; ++i) {
    Json line{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params",
               {{"sessionId", session},
                {"update",
                 {{"sessionUpdate", "agent_message_chunk"},
                  {"messageId", message_id},
                  {"content", {{"type", "text"}, {"text", piece(i)}}}}}}}};
    out += line.dump();
    out += '\n';
  }
  return out;
}

void respond(const Json& id, Json result) {
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

int flood(size_t count) {
  std::string lines = chunk_lines("flood", "msg_flood", count);
  send(
      Json{{"jsonrpc", "2.0"},
           {"method", "session/update"},
           {"params",
            {{"sessionId", "ready"},
             {"update", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", "build"}}}}}});
  std::string go;
  if (!std::getline(std::cin, go)) return 1;
  return write_all(lines) ? 0 : 1;
}

long long monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// `count` updates at `rate` a second, each stamped with the time it is written.
bool paced_turn(size_t count, size_t rate, size_t tool_every) {
  const long long start = monotonic_ns();
  for (size_t i = 0; i < count; ++i) {
    const long long slot = start + static_cast<long long>(i) * 1'000'000'000LL /
                                       static_cast<long long>(rate);
    // It sleeps until each update is due, as an agent waiting on its model does: a busy wait
    // would hold a processor the scheduler then also gives the reader it wakes.
    const timespec due{.tv_sec = static_cast<time_t>(slot / 1'000'000'000LL),
                       .tv_nsec = static_cast<long>(slot % 1'000'000'000LL)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    const std::string stamp = "@" + std::to_string(monotonic_ns()) + "@";
    Json update;
    if (tool_every > 0 && i % tool_every == tool_every - 1) {
      update = {{"sessionUpdate", "tool_call"},
                {"toolCallId", "call_" + std::to_string(i)},
                {"title", "ls " + stamp},
                {"kind", "execute"},
                {"status", "pending"}};
    } else {
      update = {{"sessionUpdate", "agent_message_chunk"},
                {"messageId", "msg_paced"},
                {"content", {{"type", "text"}, {"text", piece(i) + stamp + " "}}}};
    }
    Json line{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", kSession}, {"update", std::move(update)}}}};
    if (!write_all(line.dump() + "\n")) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t updates = 10000;
  size_t rate = 0;
  size_t tool_every = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--updates=")) updates = std::strtoull(argv[i] + 10, nullptr, 10);
    if (a.starts_with("--rate=")) rate = std::strtoull(argv[i] + 7, nullptr, 10);
    if (a.starts_with("--tool-every=")) tool_every = std::strtoull(argv[i] + 13, nullptr, 10);
    if (a.starts_with("--flood=")) return flood(std::strtoull(argv[i] + 8, nullptr, 10));
  }
  if (rate > 0) {
    // No handshake: a relay reads the paced lines straight from the pipe once a line arrives.
    if (std::find(argv + 1, argv + argc, std::string_view("--bare")) != argv + argc) {
      std::string go;
      if (!std::getline(std::cin, go)) return 1;
      return paced_turn(updates, rate, tool_every) ? 0 : 1;
    }
  }

  const std::string turn = rate > 0 ? std::string() : chunk_lines(kSession, "msg_bench0001", updates);
  int turns = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    Json m = Json::parse(line, nullptr, false);
    if (m.is_discarded() || !m.is_object() || !m.contains("method") || !m.contains("id")) continue;
    const std::string method = m["method"].get<std::string>();
    const Json& id = m["id"];
    if (method == "initialize") {
      respond(id, Json{{"protocolVersion", 1},
                       {"agentCapabilities",
                        {{"loadSession", false},
                         {"promptCapabilities", {{"image", false}, {"embeddedContext", false}}}}},
                       {"authMethods", Json::array()}});
    } else if (method == "session/new") {
      respond(id, Json{{"sessionId", kSession}});
    } else if (method == "session/prompt") {
      ++turns;
      if (rate > 0 ? !paced_turn(updates, rate, tool_every) : !write_all(turn)) return 1;
      respond(id, Json{{"stopReason", "end_turn"},
                       {"usage",
                        {{"inputTokens", 1200 * turns},
                         {"outputTokens", static_cast<uint64_t>(updates)},
                         {"totalTokens", 1200 * turns + static_cast<int64_t>(updates)}}},
                       {"_meta", Json::object()}});
    } else {
      send(Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"error", {{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
  return 0;
}
