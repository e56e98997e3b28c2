#include "watcher/notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "watcher_fixture.h"

namespace {

using namespace watcher_test;

// Collects every reported path; can hold the notifier thread inside the handler.
class Collector {
 public:
  watcher::Notifier::Handler handler() {
    return [this](std::vector<fs::path> paths) {
      std::unique_lock lock(m_mutex);
      ++m_entered;
      m_released.wait(lock, [&] { return !m_holding; });
      for (fs::path& path : paths) m_paths.push_back(path.string());
      ++m_batches;
    };
  }
  void hold() {
    std::lock_guard lock(m_mutex);
    m_holding = true;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_holding = false;
    }
    m_released.notify_all();
  }
  bool saw(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
  }
  int entered() const {
    std::lock_guard lock(m_mutex);
    return m_entered;
  }
  int batches() const {
    std::lock_guard lock(m_mutex);
    return m_batches;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_paths.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_holding = false;
  std::vector<std::string> m_paths;
  int m_entered = 0;
  int m_batches = 0;
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = watcher::Notifier::open(m_collector.handler());
    ASSERT_TRUE(opened) << opened.error();
    m_notifier = std::move(*opened);
  }
  void TearDown() override {
    m_collector.release();
    m_notifier.reset();
  }
  // Quiet enough that anything still queued has been delivered.
  void settle() { std::this_thread::sleep_for(150ms); }

  TempDir m_tmp;
  Collector m_collector;
  std::unique_ptr<watcher::Notifier> m_notifier;
};

TEST_F(NotifierTest, ReportsChangesThroughTheTreeIncludingFoldersMadeLater) {
  const fs::path root = m_tmp.path() / "tree";
  write_text(root / "a" / "b" / "old.txt", "x");
  ASSERT_TRUE(m_notifier->watch(root.string()));
  EXPECT_EQ(m_notifier->watch_count(), 3u);  // tree, a, b

  write_text(root / "a" / "b" / "old.txt", "changed");
  fs::create_directories(root / "new" / "deeper");
  // The new folders are watched as they appear, so a file written in them right away is seen.
  ASSERT_TRUE(eventually([&] { return m_notifier->watch_count() == 5u; }));
  write_text(root / "new" / "deeper" / "file.txt", "x");
  fs::rename(root / "a" / "b" / "old.txt", root / "a" / "renamed.txt");

  for (const fs::path& expected :
       {root / "a" / "b" / "old.txt", root / "new", root / "new" / "deeper" / "file.txt",
        root / "a" / "renamed.txt"}) {
    EXPECT_TRUE(eventually([&] { return m_collector.saw(expected.string()); })) << expected;
  }
}

TEST_F(NotifierTest, ReadingFilesReportsNothing) {
  const fs::path root = m_tmp.path() / "tree";
  write_text(root / "sub" / "file.txt", "content");
  ASSERT_TRUE(m_notifier->watch(root.string()));

  for (int i = 0; i < 5; ++i) {
    std::ifstream in(root / "sub" / "file.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "content");
    for (const auto& entry : fs::directory_iterator(root / "sub")) (void)entry;
  }
  settle();
  EXPECT_EQ(m_collector.batches(), 0);
}

TEST_F(NotifierTest, SkipsNodeModulesTargetAndLinkedFolders) {
  const fs::path root = m_tmp.path() / "tree";
  write_text(root / "node_modules" / "pkg" / "index.js", "x");
  write_text(root / "src" / "target" / "debug" / "out", "x");
  write_text(m_tmp.path() / "elsewhere" / "file", "x");
  fs::create_directory_symlink(m_tmp.path() / "elsewhere", root / "link");
  ASSERT_TRUE(m_notifier->watch(root.string()));
  EXPECT_EQ(m_notifier->watch_count(), 2u);  // tree, src

  write_text(root / "node_modules" / "pkg" / "index.js", "changed");
  write_text(root / "src" / "target" / "debug" / "out", "changed");
  write_text(m_tmp.path() / "elsewhere" / "file", "changed");
  settle();
  EXPECT_EQ(m_collector.paths(), std::vector<std::string>{});
}

TEST_F(NotifierTest, DropsWatchesOfRemovedFoldersAndUnwatchedRoots) {
  const fs::path root = m_tmp.path() / "repo";
  write_text(root / ".git" / "refs" / "x", "x");
  write_text(root / "gone" / "deep" / "f", "x");
  ASSERT_TRUE(m_notifier->watch(root.string()));
  // A root inside another root shares its watches.
  ASSERT_TRUE(m_notifier->watch((root / ".git").string()));
  EXPECT_EQ(m_notifier->watch_count(), 5u);

  fs::remove_all(root / "gone");
  EXPECT_TRUE(eventually([&] { return m_notifier->watch_count() == 3u; }));

  // Moving a folder out of the tree drops its watches too; moving it back watches it again.
  fs::create_directories(root / "moving" / "inner");
  ASSERT_TRUE(eventually([&] { return m_notifier->watch_count() == 5u; }));
  fs::rename(root / "moving", m_tmp.path() / "moved-out");
  EXPECT_TRUE(eventually([&] { return m_notifier->watch_count() == 3u; }));
  fs::rename(m_tmp.path() / "moved-out", root / "back");
  EXPECT_TRUE(eventually([&] { return m_notifier->watch_count() == 5u; }));
  // The move is reported after its folders are watched; it must be in before the unwatch below.
  EXPECT_TRUE(eventually([&] { return m_collector.saw((root / "back").string()); }));

  m_notifier->unwatch((root / ".git").string());
  EXPECT_EQ(m_notifier->watch_count(), 5u);  // still inside the outer root
  m_notifier->unwatch(root.string());
  EXPECT_EQ(m_notifier->watch_count(), 0u);
  m_notifier->unwatch(root.string());  // unknown now: nothing happens

  m_collector.clear();
  write_text(root / "after.txt", "x");
  settle();
  EXPECT_EQ(m_collector.paths(), std::vector<std::string>{});
}

TEST_F(NotifierTest, RefusesAMissingRoot) {
  const fs::path missing = m_tmp.path() / "missing";
  auto watched = m_notifier->watch(missing.string());
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().text,
            "cannot watch " + missing.string() + ": No such file or directory");
  EXPECT_EQ(m_notifier->watch_count(), 0u);
}

// When the kernel's queue overflows, nothing finer than "everything changed" is known: each root
// is reported, and folders created meanwhile are watched from then on.
TEST_F(NotifierTest, OverflowReportsEveryRootAndRescans) {
  const fs::path first = m_tmp.path() / "first";
  const fs::path second = m_tmp.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  ASSERT_TRUE(m_notifier->watch(first.string()));
  ASSERT_TRUE(m_notifier->watch(second.string()));

  m_collector.hold();
  write_text(first / "start", "x");
  // The notifier thread now waits inside the handler, so the kernel's queue fills up.
  ASSERT_TRUE(eventually([&] { return m_collector.entered() == 1; }));
  // Each file costs at least three events (create, modify, close after writing).
  for (int i = 0; i < 7000; ++i) write_text(first / ("f" + std::to_string(i)), "x");
  fs::create_directories(first / "late");
  for (int i = 0; i < 100; ++i) write_text(first / ("g" + std::to_string(i)), "x");
  m_collector.release();

  EXPECT_TRUE(eventually([&] { return m_collector.saw(first.string()); }));
  EXPECT_TRUE(eventually([&] { return m_collector.saw(second.string()); }));
  write_text(first / "late" / "file", "x");
  EXPECT_TRUE(eventually([&] { return m_collector.saw((first / "late" / "file").string()); }));
}

}  // namespace
