/*
 * Runs at most one recorded server process per workspace and keeps it in m_servers until it is
 * stopped, found to have exited or idle too long. start has the launcher thread spawn the child,
 * while a reader thread drains its output and passes the first URL back through a UrlChannel.
 * m_mutex guards the map and is held for a whole start, so the other calls that use the map wait
 * meanwhile. start and touch stamp last_used, which reap_idle compares with the idle limit, called
 * from the reaper thread once spawn_reaper has begun it.
 */
#include "server/server_manager.h"

#include <algorithm>
#include <future>
#include <utility>

#include "server/listening_url.h"
#include "server/server_build_config.h"
#include "support/unicode.h"

namespace server {
namespace {

// The reader thread's only link to `start`: the first URL found, or the end of the output.
struct UrlChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> url;  // guarded by mutex
  bool closed = false;             // guarded by mutex

  void send(std::string value) {
    std::lock_guard lock(mutex);
    if (!url) url = std::move(value);
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    cv.notify_all();
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return closed;
  }
  // Returns at once when a URL is there or the output has ended. An empty answer means either the
  // end or a timeout, which ended() tells apart. A timeout of zero still picks up a URL already
  // sent.
  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, timeout, [&] { return url.has_value() || closed; });
    return url;
  }
};

// Reads the server's output to its end. The server keeps writing after it reported its URL; a
// reader that stopped early (at a bad byte, say) would close the pipe and the server's next write
// would kill it.
void read_server_output(support::PipeReader out, std::shared_ptr<UrlChannel> channel) {
  bool found = false;
  while (true) {
    auto line = out.read_line();
    if (!line || !line->has_value()) break;
    if (found) continue;
    std::string& raw = **line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (auto url = parse_listening_url(support::decode_lossy(raw))) {
      found = true;
      channel->send(std::move(*url));
    }
  }
  out.close();
  // Wakes a receive that is still waiting, so a server that exits without a URL does not cost the
  // full timeout.
  channel->close();
}

}  // namespace

std::string_view dev_server_origin() { return build_config::kDevServerOrigin; }

ServerManager::ServerManager(std::string app_origin, ServerManagerOptions options)
    : m_app_origin(std::move(app_origin)), m_options(std::move(options)) {
  // Started in the body, when every member exists, because the loop uses the launch mutex and
  // condition variable at once.
  m_launcher = std::thread([this] { launcher_loop(); });
}

ServerManager::~ServerManager() {
  {
    // Set under the mutex, so the reaper cannot miss it between testing the flag and going to
    // sleep. It also keeps a later spawn_reaper from starting a thread.
    std::lock_guard lock(m_reaper_mutex);
    m_reaper_stop = true;
  }
  m_reaper_cv.notify_all();
  if (m_reaper.joinable()) m_reaper.join();

  shutdown_all();

  {
    std::lock_guard lock(m_launch_mutex);
    m_launcher_stop = true;
  }
  m_launch_cv.notify_all();
  // The launcher ends only after shutdown_all has ended the children it spawned. That order
  // matters where a parent-death signal follows the spawning thread, as on Linux.
  m_launcher.join();
}

int64_t ServerManager::now() const {
  if (m_options.clock) return m_options.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> ServerManager::serve_args() const {
  // Port 0 asks for a free port, so the real number is known only from the URL the server prints.
  std::vector<std::string> args = {"serve", "--hostname", "127.0.0.1", "--port", "0"};
  const std::string_view dev = dev_server_origin();
  if (!dev.empty()) {
    args.emplace_back("--cors");
    args.emplace_back(dev);
  }
  args.emplace_back("--cors");
  args.push_back(m_app_origin);
  return args;
}

void ServerManager::launcher_loop() {
  std::unique_lock lock(m_launch_mutex);
  while (true) {
    m_launch_cv.wait(lock, [&] { return m_launcher_stop || m_launch_job; });
    // Tested before the stop flag, so a job handed over just before the stop still runs and its
    // caller gets a result.
    if (m_launch_job) {
      // Emptying the slot keeps the wait above from seeing the same job again.
      auto job = std::exchange(m_launch_job, nullptr);
      job();
      continue;
    }
    if (m_launcher_stop) return;
  }
}

support::Result<std::unique_ptr<support::Child>> ServerManager::launch(
    const support::SpawnOptions& options) {
  // The job owns everything it touches: the launcher may still be inside it after we returned.
  using Spawned = support::Result<std::unique_ptr<support::Child>>;
  auto promise = std::make_shared<std::promise<Spawned>>();
  auto result = promise->get_future();
  {
    std::lock_guard lock(m_launch_mutex);
    // One slot is enough: start holds m_mutex until the result is back, so a second start cannot
    // overwrite a waiting job.
    m_launch_job = [promise, options] { promise->set_value(support::Child::spawn(options)); };
  }
  m_launch_cv.notify_all();
  // Waits with m_launch_mutex released, since the launcher needs it to take the job.
  return result.get();
}

// Must come before the entry is destroyed: the reader is a jthread that takes no stop token, so
// joining it waits for the end of the output.
void ServerManager::end(RunningServer& server) {
  server.child->kill();
  (void)server.child->wait();
}

support::Result<ServerManager::Launched> ServerManager::launch_one(
    const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline) {
  auto child = launch({
      .program = m_options.program,
      .args = serve_args(),
      .cwd = folder,
      .stdin_mode = support::Stdio::Inherit,
      .stdout_mode = support::Stdio::Pipe,
      .stderr_mode = support::Stdio::Null,
      .own_process_group = true,
      .die_with_parent = true,
      // The server starts the project's MCP servers and language servers, which must end with
      // it, also when the core is killed outright and the server with it.
      .end_descendants = true,
  });
  if (!child) return support::fail("failed to spawn opencode: " + child.error().text);

  support::PipeReader out = (*child)->take_out();
  if (!out.is_open()) {
    (*child)->kill();
    (void)(*child)->wait();
    return support::fail("opencode produced no stdout");
  }

  // Shared, so the channel lasts until both the reader and this function are done with it.
  auto channel = std::make_shared<UrlChannel>();
  std::jthread reader(read_server_output, std::move(out), channel);

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A retry can begin after the deadline; the negative rest then becomes 0 and receive only looks
  // once.
  Launched launched{.url = channel->receive(std::max(left, std::chrono::milliseconds(0))),
                    .reader = std::move(reader)};
  if (launched.url) {
    launched.child = std::move(*child);
    return launched;
  }
  // Read before the kill, which ends the output and would make a silent server look like one that
  // exited by itself.
  launched.ended_early = channel->ended();
  (*child)->kill();
  (void)(*child)->wait();
  return launched;
}

support::Result<ServerInfo> ServerManager::start(const std::string& workspace_id,
                                                 const std::filesystem::path& folder) {
  // Held to the end, so a second start for the same workspace finds the first one's entry instead
  // of spawning another process.
  std::lock_guard lock(m_mutex);

  if (auto it = m_servers.find(workspace_id); it != m_servers.end()) {
    auto polled = it->second.child->try_wait();
    // Only a reported exit drops the entry; a poll that fails counts as still running.
    if (polled && polled->has_value()) {
      m_servers.erase(it);
    } else {
      it->second.last_used = now();
      return it->second.info;
    }
  }

  // A server that ends before it reports an address is started again, a few times: two OpenCode
  // processes that start together in a fresh data folder race for its database, and the loser
  // exits at once ("database is locked"). A server that stays silent is not retried.
  const auto deadline = std::chrono::steady_clock::now() + m_options.listen_timeout;
  std::optional<std::string> url;
  std::jthread reader;
  std::unique_ptr<support::Child> child;
  for (int attempt = 0; !url && attempt < kServeAttempts; ++attempt) {
    // No wait before the first try, 200 ms before the second, 400 ms before a third if
    // kServeAttempts allows it. The waits count against the one deadline all tries share.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200) * attempt);
    auto started = launch_one(folder, deadline);
    if (!started) return support::fail(started.error());
    if (started->url) {
      url = std::move(started->url);
      reader = std::move(started->reader);
      child = std::move(started->child);
    } else if (!started->ended_early || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  if (!url) return support::fail("opencode server did not report a listen address in time");

  ServerInfo info{.workspace_id = workspace_id, .base_url = *url, .port = port_of_url(*url)};
  // last_used is taken after the server has reported its URL, so a slow start does not count as
  // idle time.
  m_servers.insert_or_assign(
      workspace_id, RunningServer{
                    .info = info, .reader = std::move(reader), .child = std::move(child),
                    .last_used = now()});
  return info;
}

void ServerManager::stop(const std::string& workspace_id) {
  std::lock_guard lock(m_mutex);
  // An unknown id gives an empty node and nothing happens.
  auto node = m_servers.extract(workspace_id);
  if (node) end(node.mapped());
}

// Drops an exited server on the way, but leaves last_used alone, so asking for the status does not
// keep an idle server running.
std::optional<ServerInfo> ServerManager::status(const std::string& workspace_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_servers.find(workspace_id);
  if (it == m_servers.end()) return std::nullopt;
  auto polled = it->second.child->try_wait();
  if (polled && polled->has_value()) {
    m_servers.erase(it);
    return std::nullopt;
  }
  return it->second.info;
}

std::vector<ServerInfo> ServerManager::list() {
  std::lock_guard lock(m_mutex);
  std::vector<ServerInfo> infos;
  for (auto it = m_servers.begin(); it != m_servers.end();) {
    auto polled = it->second.child->try_wait();
    if (polled && polled->has_value()) {
      it = m_servers.erase(it);
    } else {
      infos.push_back(it->second.info);
      ++it;
    }
  }
  return infos;
}

void ServerManager::touch(const std::string& workspace_id) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_servers.find(workspace_id); it != m_servers.end()) it->second.last_used = now();
}

void ServerManager::shutdown_all() {
  std::lock_guard lock(m_mutex);
  for (auto& [id, running] : m_servers) end(running);
  m_servers.clear();
}

void ServerManager::reap_idle() {
  std::lock_guard lock(m_mutex);
  const int64_t current = now();
  // Compared as a bare number, so idle_limit has to count in the unit of now(), which is
  // milliseconds unless the clock option differs.
  const int64_t limit = m_options.idle_limit.count();
  for (auto it = m_servers.begin(); it != m_servers.end();) {
    // Strictly greater: with a limit of 1000 and a last use at 5000, the server stays at 6000 and
    // ends at 6001.
    if (current - it->second.last_used > limit) {
      end(it->second);
      it = m_servers.erase(it);
    } else {
      ++it;
    }
  }
}

void ServerManager::spawn_reaper() {
  std::lock_guard lock(m_reaper_mutex);
  // A repeated call changes nothing while a reaper exists.
  if (m_reaper.joinable() || m_reaper_stop) return;
  m_reaper = std::thread([this] { reaper_loop(); });
}

void ServerManager::reaper_loop() {
  while (true) {
    {
      // Released before reap_idle, so the reaper never holds this mutex while it waits for
      // m_mutex. The first pass comes after one full interval.
      std::unique_lock lock(m_reaper_mutex);
      if (m_reaper_cv.wait_for(lock, m_options.reap_interval, [&] { return m_reaper_stop; })) {
        return;
      }
    }
    reap_idle();
  }
}

}  // namespace server
