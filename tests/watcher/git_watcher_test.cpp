#include "watcher/git_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "git/changes.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "watcher/path_prefix.h"
#include "watcher_fixture.h"

namespace {

using namespace watcher_test;
using support::Json;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GitEnvironment);

// Counts the kernel's events of one kind for one name in a folder, e.g. the renames of a finished
// temp file onto registry.json (each one a registry write).
class NameEvents {
 public:
  NameEvents(const fs::path& file, uint32_t mask) : m_name(file.filename().string()) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(m_fd, file.parent_path().c_str(), mask);
  }
  ~NameEvents() { ::close(m_fd); }
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len && m_name == event->name) ++m_count;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return m_count;
  }

 private:
  std::string m_name;
  int m_fd = -1;
  int m_count = 0;
};

class GitWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = project::Registry::load(m_tmp.path() / "data" / "registry.json",
                                         m_tmp.path() / "data" / "worktrees",
                                         m_tmp.path() / "data" / "quick")
                     .value();
    fs::create_directories(m_tmp.path() / "data");
  }
  void TearDown() override { m_watcher.reset(); }

  void open(watcher::Timing timing) {
    auto opened = watcher::GitWatcher::open(m_events, *m_registry, timing);
    ASSERT_TRUE(opened) << opened.error();
    m_watcher = std::move(*opened);
  }

  // A registered repository with its base workspace; `worktree` adds a linked worktree of it.
  struct Project {
    std::string id;
    project::Workspace base;
    fs::path root;
  };
  Project add_project(const std::string& name) {
    const fs::path root = make_repo(m_tmp.path() / name);
    auto view = m_registry->add_project(root.string());
    EXPECT_TRUE(view) << view.error();
    return {.id = view->project.id, .base = view->workspaces.at(0), .root = root};
  }
  project::Workspace add_worktree(const Project& project) {
    auto ws = m_registry->create_workspace(project.id, std::nullopt, std::nullopt);
    EXPECT_TRUE(ws) << ws.error();
    return *ws;
  }

  std::vector<Json> git_events() const {
    return const_cast<support::RecordingEmitter&>(m_events).payloads("workspace:git");
  }
  std::vector<Json> git_events_of(const std::string& id) const {
    std::vector<Json> out;
    for (Json& payload : git_events()) {
      if (payload["workspaceId"] == id) out.push_back(std::move(payload));
    }
    return out;
  }
  size_t count_of(const std::string& id) const { return git_events_of(id).size(); }
  Json last_of(const std::string& id) const {
    auto all = git_events_of(id);
    return all.empty() ? Json() : all.back();
  }

  // git rewrites the index at every status while a file's time stamp shares the index's second
  // ("racily clean" entries), and each rewrite is a real change that triggers one more recompute.
  // That ends once the second is over; tests that expect silence wait for it.
  static void settle_git() { std::this_thread::sleep_for(1500ms); }

  TempDir m_tmp;
  std::unique_ptr<project::Registry> m_registry;
  support::RecordingEmitter m_events;
  std::unique_ptr<watcher::GitWatcher> m_watcher;
};

constexpr watcher::Timing kFast{.quiet = 50ms, .refresh = 3'600'000ms, .index_quiet = 50ms};

TEST_F(GitWatcherTest, WatchEmitsTheWorkspaceStateOnceWithKeysInOrder) {
  open(kFast);
  const Project project = add_project("repo");
  write_text(project.root / "README.md", "hello\nworld\n");
  m_watcher->watch(project.base.id, project.root.string());

  ASSERT_EQ(count_of(project.base.id), 1u);
  EXPECT_EQ(support::to_compact(last_of(project.base.id)),
            "{\"workspaceId\":\"" + project.base.id +
                "\",\"diffStat\":{\"files\":1,\"insertions\":1,\"deletions\":0},"
                "\"changes\":null,\"branch\":\"main\",\"error\":null}");
  // The recompute's own git runs do not trigger the next recompute: once settled (the one index
  // refresh after the watch included), an idle workspace runs no git at all.
  settle_git();
  NameEvents index_locks(project.root / ".git" / "index.lock", IN_CREATE);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(index_locks.count(), 0);

  // Recomputing an unchanged workspace, and an id nobody watches, emit nothing.
  m_watcher->recompute_and_emit(project.base.id);
  m_watcher->recompute_and_emit("unknown");
  EXPECT_EQ(git_events().size(), 1u);

  // Watching it again, as registering the same project again does, tells the page nothing new;
  // the same id on another folder is a fresh start and is announced.
  m_watcher->watch(project.base.id, project.root.string());
  EXPECT_EQ(git_events().size(), 1u);
  const fs::path other = make_repo(m_tmp.path() / "other");
  m_watcher->watch(project.base.id, other.string());
  EXPECT_EQ(git_events().size(), 2u);
}

// A checkout writes its files and its index within one second, so git cannot trust the times it
// cached and re-reads every file at every run. Once the new workspace is quiet its index is
// refreshed, once, and never while the index lock is held by someone else.
TEST_F(GitWatcherTest, AFreshIndexIsRefreshedOnceQuietAndNeverUnderAnotherLock) {
  open({.quiet = 50ms, .refresh = 3'600'000ms, .index_quiet = 200ms});
  const Project project = add_project("repo");
  const project::Workspace ws = add_worktree(project);
  std::string git_dir = git_ok(ws.path, {"rev-parse", "--absolute-git-dir"});
  git_dir.erase(git_dir.find_last_not_of('\n') + 1);
  const fs::path index = fs::path(git_dir) / "index";
  const auto shared_time = fs::last_write_time(index) - std::chrono::hours(24);
  for (const auto& entry : fs::recursive_directory_iterator(ws.path)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), shared_time);
  }
  fs::last_write_time(index, shared_time);

  write_text(fs::path(git_dir) / "index.lock", "");  // the user's git at work
  m_watcher->watch(ws.id, ws.path);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fs::last_write_time(index), shared_time) << "refreshed under another's lock";

  fs::remove(fs::path(git_dir) / "index.lock");
  ASSERT_TRUE(eventually([&] { return fs::last_write_time(index) != shared_time; }))
      << "never refreshed";
  const auto refreshed = fs::last_write_time(index);
  write_text(fs::path(ws.path) / "README.md", "edited\n");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fs::last_write_time(index), refreshed) << "refreshed twice";
  ASSERT_TRUE(eventually([&] { return count_of(ws.id) == 2u; }));
  EXPECT_EQ(last_of(ws.id)["diffStat"]["files"], 1);
}

// The periodic refresh runs git only where a change may have gone unseen: an idle workspace whose
// folders are watched whole costs no git run, while a branch moved from another checkout (a
// change no file event of the workspace reports) is still found.
TEST_F(GitWatcherTest, TheRefreshSkipsWhatCannotHaveChangedAndFindsAMovedBranch) {
  // Every git run of the watcher passes through this wrapper, which counts it.
  const fs::path bin = m_tmp.path() / "bin";
  const fs::path runs = m_tmp.path() / "git-runs";
  write_text(bin / "git",
             "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const std::string saved_path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  auto count_runs = [&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };

  open({.quiet = 50ms, .refresh = 200ms, .index_quiet = 50ms});
  const Project project = add_project("repo");
  const project::Workspace ws = add_worktree(project);
  m_watcher->watch(ws.id, ws.path);
  ASSERT_EQ(count_of(ws.id), 1u);
  settle_git();
  const auto idle_from = count_runs();
  std::this_thread::sleep_for(1200ms);  // about six refresh rounds
  EXPECT_EQ(count_runs(), idle_from) << "git ran for an idle workspace";

  // The worktree's branch moved to a commit with another README, from the main checkout.
  write_text(project.root / "README.md", "moved on\n");
  git_ok(project.root, {"commit", "-qam", "elsewhere"});
  git_ok(project.root, {"update-ref", "refs/heads/" + *ws.branch, "main"});
  ASSERT_TRUE(eventually([&] { return count_of(ws.id) == 2u; })) << "the moved branch was missed";
  EXPECT_EQ(last_of(ws.id)["diffStat"]["files"], 1);
  ::setenv("PATH", saved_path.c_str(), 1);
}

// The production timing: a burst of saves is recomputed once, no sooner than 300 ms after the
// last save.
TEST_F(GitWatcherTest, ABurstOfWritesGivesOneRecomputeAfterTheQuietPeriod) {
  std::mutex mutex;
  std::vector<std::pair<Json, std::chrono::steady_clock::time_point>> seen;
  support::Emitter timed([&](std::string_view name, const Json& payload) {
    std::lock_guard lock(mutex);
    if (name == "workspace:git") seen.emplace_back(payload, std::chrono::steady_clock::now());
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return seen.size();
  };
  auto opened = watcher::GitWatcher::open(timed, *m_registry);
  ASSERT_TRUE(opened) << opened.error();
  m_watcher = std::move(*opened);
  const Project project = add_project("repo");
  m_watcher->watch(project.base.id, project.root.string());
  ASSERT_EQ(count(), 1u);
  settle_git();

  // Every save changes the counts, so any extra recompute would show as an extra event. A loaded
  // machine can stall the writing thread or the notifier for longer than the quiet period, which
  // splits a burst in two; that is not ours, so a split burst is tried again. A burst's last
  // recompute coming sooner than 300 ms after its last save can't come from a stall and fails.
  std::string text = "hello\n";
  int lines = 0;
  bool whole_burst_once = false;
  for (int attempt = 1; attempt <= 3 && !whole_burst_once; ++attempt) {
    const size_t before = count();
    std::chrono::steady_clock::time_point last_write;
    for (int i = 1; i <= 12; ++i) {
      text += "line " + std::to_string(++lines) + "\n";
      last_write = std::chrono::steady_clock::now();
      write_text(project.root / "README.md", text);
      std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(eventually([&] { return count() > before; }));
    std::this_thread::sleep_for(700ms);
    std::lock_guard lock(mutex);
    const auto& [payload, at] = seen.back();
    EXPECT_EQ(payload["diffStat"]["insertions"], lines);
    EXPECT_GE(at - last_write, 300ms) << "recomputed before the quiet period ended";
    whole_burst_once = seen.size() == before + 1;
  }
  EXPECT_TRUE(whole_burst_once) << "every burst was recomputed more than once";
}

TEST_F(GitWatcherTest, ChangesUnderNodeModulesOrTargetCauseNoRecompute) {
  open(kFast);
  const Project project = add_project("repo");
  fs::create_directories(project.root / "node_modules" / "pkg");
  fs::create_directories(project.root / "src" / "target");
  m_watcher->watch(project.base.id, project.root.string());
  settle_git();
  ASSERT_EQ(count_of(project.base.id), 1u);

  write_text(project.root / "node_modules" / "pkg" / "index.js", "x\n");
  write_text(project.root / "src" / "target" / "out.o", "x\n");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count_of(project.base.id), 1u);

  // The files do change the state: an ordinary file, or an explicit recompute, shows them.
  write_text(project.root / "notes.txt", "x\n");
  ASSERT_TRUE(eventually([&] { return count_of(project.base.id) == 2u; }));
  EXPECT_EQ(last_of(project.base.id)["diffStat"]["files"], 3);
}

// A quiet period recomputes the workspaces its own paths touched, not every one touched before.
// The first workspace changes where no event reports it (under node_modules), so a recompute of it
// would show as an event; the second one's second change ends the period that held its first.
TEST_F(GitWatcherTest, AQuietPeriodRecomputesOnlyTheWorkspacesItsPathsTouched) {
  open(kFast);
  const Project first = add_project("first");
  const Project second = add_project("second");
  fs::create_directories(first.root / "node_modules");
  m_watcher->watch(first.base.id, first.root.string());
  m_watcher->watch(second.base.id, second.root.string());
  write_text(first.root / "notes.txt", "x\n");
  ASSERT_TRUE(eventually([&] { return count_of(first.base.id) == 2u; }));
  settle_git();
  ASSERT_EQ(count_of(first.base.id), 2u);

  write_text(first.root / "node_modules" / "unseen.js", "x\n");
  write_text(second.root / "notes.txt", "x\n");
  ASSERT_TRUE(eventually([&] { return count_of(second.base.id) == 2u; }));
  write_text(second.root / "more.txt", "x\n");
  ASSERT_TRUE(eventually([&] { return count_of(second.base.id) == 3u; }));
  EXPECT_EQ(count_of(first.base.id), 2u)
      << "a quiet period recomputed a workspace of an earlier one";

  // The unseen change is real: an explicit recompute finds it.
  m_watcher->recompute_and_emit(first.base.id);
  ASSERT_EQ(count_of(first.base.id), 3u);
  EXPECT_EQ(last_of(first.base.id)["diffStat"]["files"], 2);
}

TEST_F(GitWatcherTest, TheRefreshRecomputesWhatNoEventReported) {
  open({.quiet = 50ms, .refresh = 300ms});
  const Project project = add_project("repo");
  fs::create_directories(project.root / "node_modules");
  m_watcher->watch(project.base.id, project.root.string());
  write_text(project.root / "node_modules" / "index.js", "x\n");
  ASSERT_TRUE(eventually([&] { return last_of(project.base.id)["diffStat"]["files"] == 1; }));
  EXPECT_EQ(count_of(project.base.id), 2u) << "a state was announced that did not change";
}

TEST_F(GitWatcherTest, MapsPathsToTheLongestMatchingWorkspace) {
  open(kFast);
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  const fs::path plain = m_tmp.path() / "target" / "plain";
  const fs::path sibling = m_tmp.path() / "repo-two";
  fs::create_directories(plain);
  fs::create_directories(sibling);
  m_watcher->watch(project.base.id, project.root.string());
  m_watcher->watch(worktree.id, worktree.path);
  m_watcher->watch("plain", plain.string());
  m_watcher->watch("sibling", sibling.string());
  const std::string wt_git_dir = git_ok(worktree.path, {"rev-parse", "--absolute-git-dir"});
  const fs::path worktree_git_dir = wt_git_dir.substr(0, wt_git_dir.find('\n'));
  ASSERT_TRUE(watcher::folder_contains(project.root.string(), worktree_git_dir.string()));

  struct Case {
    fs::path path;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {project.root / "README.md", project.base.id},
      {project.root / ".git" / "HEAD", project.base.id},
      {project.root, project.base.id},
      {worktree_git_dir / "HEAD", worktree.id},
      {worktree_git_dir / "index", worktree.id},
      {fs::path(worktree.path) / "src" / "main.c", worktree.id},
      {sibling / "file", "sibling"},
      {project.root / "node_modules" / "x.js", std::nullopt},
      {project.root / "a" / "target" / "x", std::nullopt},
      // git's lock files, but not a project's own lock files.
      {project.root / ".git" / "index.lock", std::nullopt},
      {worktree_git_dir / "HEAD.lock", std::nullopt},
      {fs::path(worktree.path) / "yarn.lock", worktree.id},
      // Below a folder named "target" nothing is ever mapped.
      {plain / "file", std::nullopt},
      {m_tmp.path() / "repo-three" / "file", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_watcher->states().map_path(c.path), c.id) << c.path;
  }
}

TEST_F(GitWatcherTest, ABranchSwitchGivesOneEventAndOneRegistryWriteThenSilence) {
  open({.quiet = 100ms, .refresh = 3'600'000ms});
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  m_watcher->watch(worktree.id, worktree.path);
  ASSERT_EQ(count_of(worktree.id), 1u);
  EXPECT_EQ(last_of(worktree.id)["branch"], *worktree.branch);
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(count_of(worktree.id), 1u);

  NameEvents writes(m_registry->path(), IN_MOVED_TO);
  // Only the worktree's own git directory changes: the new branch points at the same commit.
  git_ok(worktree.path, {"switch", "-q", "-c", "feature"});
  ASSERT_TRUE(eventually([&] { return count_of(worktree.id) == 2u; }));
  EXPECT_EQ(last_of(worktree.id)["branch"], "feature");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count_of(worktree.id), 2u);
  EXPECT_EQ(writes.count(), 1);
  auto stored = m_registry->workspace_with_root(worktree.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first.branch, "feature");

  m_watcher->recompute_and_emit(worktree.id);
  EXPECT_EQ(count_of(worktree.id), 2u);
  EXPECT_EQ(writes.count(), 1);
}

TEST_F(GitWatcherTest, OnlyTheActiveWorkspaceCarriesItsChanges) {
  open(kFast);
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  write_text(project.root / "base.txt", "a\nb\n");
  write_text(fs::path(worktree.path) / "wt.txt", "a\n");
  m_watcher->watch(project.base.id, project.root.string());
  m_watcher->watch(worktree.id, worktree.path);
  EXPECT_TRUE(last_of(project.base.id)["changes"].is_null());
  EXPECT_TRUE(last_of(worktree.id)["changes"].is_null());

  m_watcher->set_active(worktree.id);
  ASSERT_EQ(count_of(worktree.id), 2u);
  EXPECT_EQ(support::to_compact(last_of(worktree.id)["changes"]),
            R"([{"path":"wt.txt","status":"untracked","insertions":1,"deletions":0}])");
  m_watcher->recompute_and_emit(project.base.id);
  EXPECT_EQ(count_of(project.base.id), 1u);  // still inactive, nothing changed

  // The previously active one drops its list at its next recompute.
  m_watcher->set_active(project.base.id);
  ASSERT_EQ(count_of(project.base.id), 2u);
  EXPECT_EQ(last_of(project.base.id)["changes"].size(), 1u);
  m_watcher->recompute_and_emit(worktree.id);
  ASSERT_EQ(count_of(worktree.id), 3u);
  EXPECT_TRUE(last_of(worktree.id)["changes"].is_null());

  // Clearing recomputes nothing; an unwatched id (a quick chat) gets no payload.
  const size_t before = git_events().size();
  m_watcher->set_active(std::nullopt);
  m_watcher->set_active("quick-chat-id");
  EXPECT_EQ(git_events().size(), before);
}

// A page that opens a session may have missed the announcement of its state (it loaded, or came
// back, after it went out): making the workspace active announces it again, unchanged or not;
// every other recompute stays silent while nothing changed.
TEST_F(GitWatcherTest, MakingAWorkspaceActiveAnnouncesItsStateEvenWhenUnchanged) {
  open(kFast);
  const Project project = add_project("repo");
  write_text(project.root / "new.txt", "a\n");
  m_watcher->watch(project.base.id, project.root.string());
  m_watcher->set_active(project.base.id);
  ASSERT_EQ(count_of(project.base.id), 2u);
  const Json shown = last_of(project.base.id);
  ASSERT_EQ(shown["changes"].size(), 1u);

  m_watcher->recompute_and_emit(project.base.id);
  EXPECT_EQ(count_of(project.base.id), 2u);
  m_watcher->set_active(project.base.id);
  ASSERT_EQ(count_of(project.base.id), 3u);
  EXPECT_EQ(last_of(project.base.id), shown);
  m_watcher->recompute_and_emit(project.base.id);
  EXPECT_EQ(count_of(project.base.id), 3u);
}

// A worktree whose folder was deleted behind the core's back is announced as gone, with the
// folder's sentence, instead of as a clean checkout; the active one's list is empty, not absent.
// Counting such a folder for the sidebar says the same.
TEST_F(GitWatcherTest, AWorkspaceWhoseFolderIsGoneIsAnnouncedWithItsError) {
  open(kFast);
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  write_text(fs::path(worktree.path) / "wt.txt", "a\n");
  m_watcher->watch(worktree.id, worktree.path);
  ASSERT_TRUE(last_of(worktree.id)["error"].is_null());

  fs::remove_all(worktree.path);
  const std::string sentence = "workspace folder no longer exists: " + worktree.path;
  ASSERT_TRUE(eventually([&] { return last_of(worktree.id)["error"] == sentence; }));
  EXPECT_EQ(last_of(worktree.id)["diffStat"],
            Json({{"files", 0}, {"insertions", 0}, {"deletions", 0}}));
  EXPECT_TRUE(last_of(worktree.id)["branch"].is_null());
  m_watcher->set_active(worktree.id);
  EXPECT_EQ(support::to_compact(last_of(worktree.id)["changes"]), "[]");
  EXPECT_EQ(last_of(worktree.id)["error"], sentence);

  // A file standing where the folder was is no workspace folder either.
  write_text(worktree.path, "not a folder\n");
  m_watcher->count_soon({{"counted", worktree.path}});
  ASSERT_TRUE(eventually([&] { return count_of("counted") == 1u; }));
  EXPECT_EQ(last_of("counted")["error"], sentence);
}

// The folder's watches went with it, so only the refresh sees it back; its git state (in the
// repository's own folder) is the one it had, which the refresh must not take for "unchanged".
TEST_F(GitWatcherTest, AFolderThatComesBackUnchangedIsShownAgain) {
  open({.quiet = 50ms, .refresh = 200ms, .index_quiet = 50ms});
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  m_watcher->watch(worktree.id, worktree.path);
  ASSERT_TRUE(last_of(worktree.id)["error"].is_null());

  // Taken away and put back as it was, files and times, as a restore from a copy does.
  const auto copy_all = [](const fs::path& from, const fs::path& to) {
    return std::system(("cp -a '" + from.string() + "' '" + to.string() + "'").c_str());
  };
  const fs::path copy = m_tmp.path() / "copy";
  ASSERT_EQ(copy_all(worktree.path, copy), 0);
  fs::remove_all(worktree.path);
  const std::string sentence = "workspace folder no longer exists: " + worktree.path;
  ASSERT_TRUE(eventually([&] { return last_of(worktree.id)["error"] == sentence; }));
  ASSERT_EQ(copy_all(copy, worktree.path), 0);
  ASSERT_TRUE(eventually([&] { return last_of(worktree.id)["error"].is_null(); }))
      << "still shown as missing: " << last_of(worktree.id).dump();
  EXPECT_EQ(last_of(worktree.id)["branch"], *worktree.branch);
}

TEST_F(GitWatcherTest, DiffStatSnapshotAnswersTheLastEmittedCountsAndRunsNoGit) {
  open({.quiet = 10'000ms, .refresh = 3'600'000ms});
  const Project project = add_project("repo");
  write_text(project.root / "one.txt", "1\n");

  // Nothing announced yet: no counts, and none computed on the caller's thread.
  EXPECT_EQ(m_watcher->diff_stat_snapshot(project.base.id), std::nullopt);
  EXPECT_TRUE(git_events().empty());

  m_watcher->watch(project.base.id, project.root.string());
  write_text(project.root / "two.txt", "1\n2\n");
  // The change is still waiting out its quiet period: the emitted counts are answered.
  EXPECT_EQ(m_watcher->diff_stat_snapshot(project.base.id),
            (git::DiffStat{.files = 1, .insertions = 1}));
  m_watcher->recompute_and_emit(project.base.id);
  EXPECT_EQ(m_watcher->diff_stat_snapshot(project.base.id),
            (git::DiffStat{.files = 2, .insertions = 3}));
}

// Counts asked for before the watcher reached a workspace are computed by its counting threads and
// announced; the later watch of the same folder does not announce them again, and a folder that is
// never watched (a quick chat's) is announced only when its counts change.
TEST_F(GitWatcherTest, CountsAskedForArriveAsEventsOnce) {
  open({.quiet = 50ms, .refresh = 3'600'000ms});
  const Project project = add_project("repo");
  write_text(project.root / "one.txt", "1\n2\n");
  const fs::path scratch = m_tmp.path() / "scratch";
  fs::create_directories(scratch);
  const size_t watches = m_watcher->watch_count();

  m_watcher->count_soon({{project.base.id, project.root.string()},
                         {project.base.id, project.root.string()},
                         {"quick", scratch.string()}});
  ASSERT_TRUE(
      eventually([&] { return count_of(project.base.id) == 1u && count_of("quick") == 1u; }));
  EXPECT_EQ(last_of(project.base.id)["diffStat"],
            Json({{"files", 1}, {"insertions", 2}, {"deletions", 0}}));
  EXPECT_EQ(last_of(project.base.id)["branch"], "main");
  EXPECT_EQ(last_of("quick")["diffStat"],
            Json({{"files", 0}, {"insertions", 0}, {"deletions", 0}}));
  EXPECT_TRUE(last_of("quick")["branch"].is_null());
  EXPECT_EQ(m_watcher->watch_count(), watches) << "counting watches nothing";
  EXPECT_EQ(m_watcher->diff_stat_snapshot(project.base.id),
            (git::DiffStat{.files = 1, .insertions = 2}));

  m_watcher->watch(project.base.id, project.root.string());
  m_watcher->count_soon({{"quick", scratch.string()}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_of(project.base.id), 1u) << "the watch announced the same counts again";
  EXPECT_EQ(count_of("quick"), 1u);
}

TEST_F(GitWatcherTest, UnwatchForgetsTheWorkspaceAndItsWatches) {
  open(kFast);
  const Project project = add_project("repo");
  m_watcher->watch(project.base.id, project.root.string());
  EXPECT_GT(m_watcher->watch_count(), 0u);

  m_watcher->unwatch(project.base.id);
  m_watcher->unwatch(project.base.id);
  EXPECT_EQ(m_watcher->watch_count(), 0u);
  write_text(project.root / "new.txt", "x\n");
  std::this_thread::sleep_for(300ms);
  m_watcher->recompute_and_emit(project.base.id);
  EXPECT_EQ(git_events().size(), 1u);
  EXPECT_EQ(m_watcher->states().map_path(project.root / "new.txt"), std::nullopt);
}

// A new worktree's command answers before the watcher has its watches and first counts: the
// workspace is known at once, its state arrives as an event, and its file events count from then.
TEST_F(GitWatcherTest, WatchSoonAnnouncesTheStateAfterTheCallAndThenFollowsChanges) {
  open(kFast);
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  write_text(fs::path(worktree.path) / "notes.txt", "one\n");

  m_watcher->watch_soon(worktree.id, worktree.path);
  EXPECT_EQ(m_watcher->states().map_path(fs::path(worktree.path) / "notes.txt"), worktree.id)
      << "known before its first counts";
  ASSERT_TRUE(eventually([&] { return count_of(worktree.id) == 1u; }));
  EXPECT_EQ(last_of(worktree.id)["diffStat"],
            Json({{"files", 1}, {"insertions", 1}, {"deletions", 0}}));
  EXPECT_EQ(last_of(worktree.id)["branch"], worktree.branch.value());
  EXPECT_GT(m_watcher->watch_count(), 0u);

  write_text(fs::path(worktree.path) / "more.txt", "two\nthree\n");
  ASSERT_TRUE(eventually([&] { return count_of(worktree.id) == 2u; }))
      << "a file event after the watch is followed";
  EXPECT_EQ(last_of(worktree.id)["diffStat"],
            Json({{"files", 2}, {"insertions", 3}, {"deletions", 0}}));
}

// Removed right after its creation, before the deferred watch has run (a slow git holds it back
// here): the workspace ends up watched by nothing and never announced.
TEST_F(GitWatcherTest, AnUnwatchBeforeTheDeferredWatchLeavesNothingWatched) {
  open(kFast);
  const Project project = add_project("repo");
  const project::Workspace worktree = add_worktree(project);
  const fs::path bin = m_tmp.path() / "bin";
  write_text(bin / "git", "#!/bin/sh\nsleep 0.2\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const std::string saved_path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  for (int round = 0; round < 4; ++round) {
    m_watcher->watch_soon(worktree.id, worktree.path);
    m_watcher->unwatch(worktree.id);
  }
  // Each deferred part waits out its slow git, then finds the workspace gone.
  std::this_thread::sleep_for(800ms);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(m_watcher->watch_count(), 0u);
  EXPECT_EQ(m_watcher->states().map_path(fs::path(worktree.path) / "x"), std::nullopt);
  write_text(fs::path(worktree.path) / "late.txt", "x\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_of(worktree.id), 0u);
}

// A named pipe in the tree must neither hang the notifier nor the recompute that counts the
// untracked files' lines.
TEST_F(GitWatcherTest, AFifoInTheTreeDoesNotBlock) {
  open(kFast);
  const Project project = add_project("repo");
  ASSERT_EQ(::mkfifo((project.root / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  write_text(project.root / "three.txt", "1\n2\n3\n");

  auto done = std::async(std::launch::async,
                         [&] { m_watcher->watch(project.base.id, project.root.string()); });
  if (done.wait_for(10s) != std::future_status::ready) {
    // Let a reader stuck on the pipe go, so the test can end and report.
    int fd = ::open((project.root / "pipe").c_str(), O_RDWR | O_NONBLOCK);
    ::close(fd);
    FAIL() << "watching a folder with a FIFO blocked";
  }
  ASSERT_EQ(count_of(project.base.id), 1u);
  EXPECT_EQ(last_of(project.base.id)["diffStat"]["insertions"], 3);

  write_text(project.root / "three.txt", "1\n2\n3\n4\n");
  ASSERT_TRUE(eventually([&] { return count_of(project.base.id) == 2u; }));
  EXPECT_EQ(last_of(project.base.id)["diffStat"]["insertions"], 4);
}

}  // namespace
