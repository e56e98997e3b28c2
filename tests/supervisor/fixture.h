// A supervisor on a real registry, a real runtime and real git, with a scripted stand-in for
// GitHub's pull-request lookups and a recording chat on a real 256-entry turn broadcast.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "project/ids.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "supervisor/supervisor.h"
#include "support/channel.h"
#include "support/emitter.h"
#include "support/json/json.h"
#include "support/process/process.h"
#include "support/runtime.h"
#include "testkit/eventually.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace supervisor::testing {

namespace fs = std::filesystem;
using project::AutofixMode;
using project::WorkspaceKind;
using support::Json;

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  return testkit::eventually(done, limit, std::chrono::milliseconds(5));
}

// git without the user's configuration; a failure fails the test.
inline void run_git(const fs::path& dir, const std::vector<std::string>& args) {
  testkit::git_ok(dir, args, testkit::without_user_git_config());
}

// A repository with one commit, checked out on `branch`.
inline void make_repo(const fs::path& dir, const std::string& branch) {
  fs::create_directories(dir);
  run_git(dir, {"init", "-q", "-b", branch});
  // run_git leaves out the user's configuration, so the commit needs its name and email given
  // here; --allow-empty makes a commit without a file.
  run_git(dir, {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q",
                "--allow-empty", "-m", "init"});
}

// A pull request whose one check stands as the roll-up says, both in their stored texts.
inline git::PrStatus pr(std::string_view rollup, std::string head_sha = "sha-1",
                        std::string_view state = "OPEN") {
  // A roll-up text that names no check bucket gives a Pending check, while an unknown roll-up or
  // state fails at value(). A lookup by this pull request's number is recorded as "#12".
  return git::PrStatus{.number = 12,
                       .url = "https://github.com/o/r/pull/12",
                       .state = support::from_text<git::PrState>(state).value(),
                       .head_branch = "feat",
                       .head_sha = std::move(head_sha),
                       .checks = {{.name = "test",
                                   .bucket = support::from_text<git::CheckBucket>(rollup).value_or(
                                       git::CheckBucket::Pending),
                                   .state = "X"}},
                       .rollup = support::from_text<git::Rollup>(rollup).value()};
}

struct PrCall {
  std::string target;  // "#12" or "branch=feat"
  std::string root;
  std::optional<std::string> account_id;
};

// GitHub as the supervisor sees it. Answers with `answer` (default: no pull request); while the
// gate is closed, lookups wait for it to open.
class FakePrSource final : public PullRequestLookup {
 public:
  PrLookup pr_status_for_number(const fs::path& root, const std::optional<std::string>& account,
                                int64_t number) override {
    // The target records which lookup was used, so that a test can tell a search by number from
    // one by branch.
    return lookup({"#" + std::to_string(number), root.string(), account});
  }
  PrLookup pr_status_for(const fs::path& root, const std::optional<std::string>& account,
                         const std::string& branch) override {
    return lookup({"branch=" + branch, root.string(), account});
  }

  // The default is a lookup that succeeded and found nothing, not a failed one. Assign it while no
  // lookup runs, since the assignment takes no lock.
  std::function<PrLookup(const PrCall&)> answer = [](const PrCall&) -> PrLookup {
    return std::optional<git::PrStatus>();
  };

  PrLookup lookup(PrCall call) {
    std::unique_lock lock(m_mutex);
    // Recorded before the wait, so a lookup held at the gate already shows in calls() and in the
    // in-flight count.
    m_calls.push_back(call);
    ++m_in_flight;
    m_max_in_flight = std::max(m_max_in_flight, m_in_flight);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_open; });
    // The answer is copied under the lock and run without it, so lookups can overlap and an answer
    // may itself call calls() or open_gate() without deadlock.
    auto fn = answer;
    lock.unlock();
    PrLookup result = fn(call);
    lock.lock();
    --m_in_flight;
    return result;
  }
  // Holds lookups that reach the gate after this; those already past it go on.
  void close_gate() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  void open_gate() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  std::vector<PrCall> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Works on the copy from calls() and takes no lock itself, since one thread can't lock m_mutex
  // twice.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const PrCall& c : calls()) out.push_back(c.target);
    return out;
  }
  // The highest number of lookups in progress at once: three held at the closed gate give 3, and
  // the value stays after they end. clear() does not reset it.
  int max_in_flight() const {
    std::lock_guard lock(m_mutex);
    return m_max_in_flight;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<PrCall> m_calls;
  int m_in_flight = 0;
  int m_max_in_flight = 0;
  bool m_open = true;
};

// One requested send, recorded even if it was made to fail.
struct SentTurn {
  std::string workspace_id;
  std::string folder;
  std::string display;
  std::string text;
};

// The chat as the supervisor sees it: a send of origin "autofix" publishes "queued", like the
// real chat manager, unless the test makes sends fail.
class RecordingChat final : public AutofixTurns {
 public:
  // Public so that tests can publish turns, count receivers and close the broadcast directly.
  support::Broadcast<TurnEvent> turns{256};

  support::Status send_autofix(const std::string& ws, const fs::path& folder,
                               const std::string& display, const std::string& text) override {
    {
      std::lock_guard lock(m_mutex);
      m_sent.push_back({ws, folder.string(), display, text});
      // A failed send publishes no Queued event, so the returned status is the one sign of the
      // failure.
      if (m_fail_with) return support::fail(*m_fail_with);
    }
    // Published after the lock is released, so a receiver that calls sent() is not held up and
    // finds the send recorded.
    turns.send({ws, TurnOrigin::Autofix, TurnStatus::Queued});
    return {};
  }
  support::Broadcast<TurnEvent>::Receiver subscribe_turns() override { return turns.subscribe(); }
  // An empty value makes sends succeed again.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_fail_with = std::move(error);
  }
  std::vector<SentTurn> sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<SentTurn> m_sent;
  std::optional<std::string> m_fail_with;
};

// The usage events, as they were reported.
class RecordingUsage final : public UsageEvents {
 public:
  void event(std::string_view name, std::string_view url,
             const std::optional<Json>& properties) override {
    std::lock_guard lock(m_mutex);
    // Missing properties are stored as a default Json, so the "props" key is present in each
    // event.
    m_events.push_back(Json{{"name", name}, {"url", url}, {"props", properties.value_or(Json())}});
  }
  std::vector<Json> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Json> m_events;
};

// Owns the temporary folder, the repository and the fakes, and builds a supervisor on them when
// start() is called. Members are destroyed in reverse order, so sup is declared last and goes
// before the runtime, registry and peers that it was given.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    root = tmp / "repo";
    make_repo(root, "main");
  }
  ~SupervisorTest() override {
    // sup is empty if start() did not run. The supervisor goes before the runtime it was built on,
    // and the folder is removed after both.
    if (sup) sup->stop();
    sup.reset();
    runtime.stop();
    fs::remove_all(tmp);
  }

  project::Workspace worktree(const std::string& id, std::optional<std::string> branch = "feat",
                              AutofixMode mode = AutofixMode::Off) {
    // The project id has to match the one project that start() writes. The path is under a folder
    // that this helper does not create, so nothing stands there unless a test makes it.
    return project::Workspace{.id = id,
                              .project_id = "p1",
                              .kind = WorkspaceKind::Worktree,
                              .path = (tmp / "not-a-repo" / id).string(),
                              .branch = std::move(branch),
                              .autofix_mode = mode};
  }

  // Writes registry.json with one project (rooted at `root`) and these workspaces, loads it and
  // builds the supervisor (not spawned).
  void start(std::vector<project::Workspace> workspaces,
             std::optional<std::string> account_id = std::nullopt) {
    project::RegistryData data;
    data.projects.push_back(project::Project{
        .id = "p1", .name = "repo", .root_path = root.string(), .account_id = account_id});
    data.workspaces = std::move(workspaces);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load() reads it.
    std::ofstream(tmp / "registry.json") << project::encode_registry(data);
    registry =
        project::Registry::load(tmp / "registry.json", tmp / "worktrees", tmp / "quick-chats")
            .value();
    // Replaces the supervisor of an earlier start(). Stop that one before calling start() again,
    // since its registry is replaced above.
    sup.emplace(emitter, runtime, *registry, peers());
  }

  Peers peers() {
    // The supervisor gets the fixture's own fakes, so their recordings can be read during a test.
    // The clock reads now, which stands still until advance_ms() moves it.
    return Peers{.pull_requests = github, .chat = chat, .usage = &usage, .clock = [this] {
                   return now.load();
                 }};
  }

  WorkspaceTracker& tracker() { return sup->tracker(); }
  void pass() { tracker().reconcile(); }
  // Moves the clock without starting a pass, so a test has to run one to see the effect.
  void advance_ms(int64_t ms) { now += ms; }
  std::vector<Json> pr_events(const std::string& id) const {
    return events_for("workspace:pr", id);
  }
  std::vector<Json> session_events(const std::string& id) const {
    return events_for("workspace:session", id);
  }
  std::vector<Json> events_for(std::string_view name, const std::string& id) const {
    std::vector<Json> out;
    // Keeps the recorded order, so back() is the workspace's newest event.
    for (const Json& p : emitter.payloads(name))
      if (p["workspaceId"] == id) out.push_back(p);
    return out;
  }
  WsRuntime entry(const std::string& id) {
    auto e = tracker().entry(id);
    // A missing entry fails the test but still gives a default one, so the caller can go on.
    EXPECT_TRUE(e.has_value()) << id;
    return e.value_or(WsRuntime{});
  }
  void turn(const std::string& id, TurnStatus status, TurnOrigin origin = TurnOrigin::User) {
    // Goes past the chat's broadcast and runs on the calling thread, so no spawned listener is
    // needed.
    tracker().on_turn_event({id, origin, status});
  }

  testkit::TempDir tmp_holder{"gk-supervisor"};
  // Taken from tmp_holder, which therefore has to be declared first.
  fs::path tmp = tmp_holder.path();
  fs::path root;
  support::RecordingEmitter emitter;
  std::unique_ptr<project::Registry> registry;
  FakePrSource github;
  RecordingChat chat;
  RecordingUsage usage;
  // Atomic, so that a pass on another thread can read the clock while a test moves it.
  std::atomic<int64_t> now{1'000'000};
  support::Runtime runtime;
  std::optional<Supervisor> sup;
};

}  // namespace supervisor::testing
