// The OpenCode HTTP servers of the workspaces: at most one `opencode serve` per workspace,
// started on demand, reused while it lives, stopped after 20 idle minutes and at exit.
//
// One ServerManager exists per application. Every operation may be called from any thread and
// holds the manager's one lock for its whole duration; `start` keeps it across the launch and the
// wait of up to 20 s for the server's listening URL, so everything else waits meanwhile.
//
// Each server runs under a keeper (support/process/keeper.h) that ends it with every MCP and language
// server it started, in whatever group or session: when the server is stopped, when it ends, and
// when the core goes, killed outright too. Servers are launched from a thread the manager owns:
// the parent-death signal is tied to the launching thread, and a command thread may end long
// before the server should. Each server has a reader thread that drains its standard output to the
// end (decoded lossily), so the server never blocks or dies writing it; its error output goes to
// /dev/null.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/server_info.h"
#include "support/process/process.h"
#include "support/result.h"

namespace server {

// The origin of the page served by a development server, when this build allows one ("" in other
// builds). Set by the build.
std::string_view dev_server_origin();

struct ServerManagerOptions {
  std::string program = "opencode";  // looked up on PATH
  std::chrono::milliseconds listen_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds reap_interval = std::chrono::seconds(60);
  std::chrono::milliseconds idle_limit = std::chrono::seconds(1200);  // stopped when strictly over
  std::function<int64_t()> clock;  // monotonic milliseconds; steady_clock when empty
};

class ServerManager {
 public:
  // `app_origin` is the page's origin ("http://127.0.0.1:<port>"); it and, in a development build,
  // dev_server_origin() are the only cross-origin callers the servers allow.
  explicit ServerManager(std::string app_origin, ServerManagerOptions options = {});
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;
  // Stops the reaper and ends every server still running.
  ~ServerManager();

  // The workspace's live server (marked used now), else a new one in `folder` (started up to three
  // times while it ends before reporting its address). Errors: "failed to
  // spawn opencode: <system text>", "opencode produced no stdout", "opencode server did not report
  // a listen address in time" (the new process is then killed first).
  [[nodiscard]] support::Result<ServerInfo> start(const std::string& workspace_id,
                                                  const std::filesystem::path& folder);
  // Forgets the workspace's server and ends it; an unknown id does nothing.
  void stop(const std::string& workspace_id);
  // The live server's info; an exited one is forgotten and gives none. Does not mark it used.
  std::optional<ServerInfo> status(const std::string& workspace_id);
  // Forgets exited servers and lists the others, in no fixed order.
  std::vector<ServerInfo> list();
  // Marks the workspace's server used now; an unknown id does nothing.
  void touch(const std::string& workspace_id);
  // Ends every server; returns once all are reaped.
  void shutdown_all();

  // Starts the reaper thread: every reap_interval it runs reap_idle(). Later calls do nothing.
  void spawn_reaper();
  // One reaper pass: ends the servers last used more than idle_limit ago (whether or not they
  // still run).
  void reap_idle();

  // The arguments given to the server program.
  std::vector<std::string> serve_args() const;

 private:
  struct RunningServer {
    ServerInfo info;
    // The reader of the server's output; declared before the child, so the child is ended (and
    // its output with it) before the reader is joined.
    std::jthread reader;
    std::unique_ptr<support::Child> child;
    int64_t last_used = 0;
  };

  int64_t now() const;
  static void end(RunningServer& server);
  support::Result<std::unique_ptr<support::Child>> launch(const support::SpawnOptions& options);
  // One `opencode serve` and its wait for the address until `deadline`. Without an address the
  // process is ended; `ended_early` tells whether it ended its output before the deadline.
  struct Launched {
    std::optional<std::string> url;
    std::jthread reader;  // as RunningServer's
    std::unique_ptr<support::Child> child;
    bool ended_early = false;
  };
  static constexpr int kServeAttempts = 3;
  support::Result<Launched> launch_one(const std::filesystem::path& folder,
                                       std::chrono::steady_clock::time_point deadline);
  void launcher_loop();
  void reaper_loop();

  const std::string m_app_origin;
  const ServerManagerOptions m_options;

  std::mutex m_mutex;  // guards m_servers; held for a whole operation, start's wait included
  std::map<std::string, RunningServer> m_servers;

  // The launcher thread runs one spawn at a time for `start`. m_launch_mutex may be taken while
  // m_mutex is held, never the other way round.
  std::mutex m_launch_mutex;
  std::condition_variable m_launch_cv;
  std::function<void()> m_launch_job;  // guarded by m_launch_mutex
  bool m_launcher_stop = false;        // guarded by m_launch_mutex
  std::thread m_launcher;

  std::mutex m_reaper_mutex;  // guards the two fields below; never held with m_mutex
  std::condition_variable m_reaper_cv;
  bool m_reaper_stop = false;
  std::thread m_reaper;
};

}  // namespace server
