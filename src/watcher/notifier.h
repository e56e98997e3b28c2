// Recursive folder watching on inotify: the changed paths under a set of root folders, delivered
// in batches to one handler on the notifier's own thread.
//
// One inotify watch per directory. Directories created or moved in below a root are watched as
// they appear, removed or moved-out ones are dropped; folders named "node_modules" or "target"
// and symbolic links are never descended into. Only changes are asked of the kernel (modify,
// attribute, close after writing, create, delete, move): reading a file, as git does all through a
// recompute, reports nothing, so a recompute cannot trigger the next one. When the kernel's event
// queue overflows, every root is reported as changed (and rescanned for directories missed), since
// nothing finer is known. Reaching the system's watch limit is logged once per occasion; the
// folders past the limit simply report nothing.
//
// Threads: `watch`, `unwatch` and `watch_count` may be called from any thread; they and the
// notifier thread share one internal lock, never held while the handler runs. The handler is
// called from the notifier thread only, one batch at a time, and must not call back into the
// notifier. The destructor stops and joins the thread; the handler is not called afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/protected.h"
#include "support/result.h"

namespace watcher {

class Notifier {
 public:
  // Paths as the roots were spelt, in the order the kernel reported them (duplicates kept).
  using Handler = std::function<void(std::vector<std::filesystem::path> paths)>;

  // "create filesystem watcher: {reason}" when inotify cannot be set up;
  // "failed to spawn thread: {reason}" when its thread cannot start.
  [[nodiscard]] static support::Result<std::unique_ptr<Notifier>> open(Handler handler);

  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches `root` and every directory below it. Watching a root again only adds what is missing.
  // "cannot watch {root}: {reason}" when the root itself cannot be watched; "watch limit reached
  // under {root}" when only part of it could be.
  [[nodiscard]] support::Status watch(const std::string& root);

  // Stops reporting `root`; directories still below another root stay watched. An unknown root
  // does nothing.
  void unwatch(const std::string& root);

  // The inotify watches in use (directories watched).
  std::size_t watch_count() const;

  // How often a folder could not be watched for the system's limit; while 0, every change below
  // every root has been reported.
  std::size_t limit_hits() const;

 private:
  Notifier(int inotify_fd, int wake_fd, Handler handler);

  void run();
  // Reads and handles everything queued; false when the descriptor failed for good.
  bool drain();

  // What is watched; reached only under its lock, which is never held while the handler runs.
  struct Tree {
    std::set<std::string> roots;
    std::map<std::string, int> dir_wd;                          // directory -> wd
    std::unordered_map<int, std::vector<std::string>> wd_dirs;  // wd -> spellings
    bool limit_reported = false;
    std::size_t limit_hits = 0;
  };
  enum class Walk { Complete, LimitReached };
  Walk add_tree(Tree& tree, const std::string& top) const;
  bool add_one(Tree& tree, const std::string& dir, int& error) const;
  void drop_tree(Tree& tree, const std::string& top, bool keep_covered) const;
  static void forget_wd(Tree& tree, int wd);
  // `always`: a watch() call names its root; event-driven additions log once per occasion.
  static void report_limit(Tree& tree, const std::string& where, bool always);

  const int m_fd;
  const int m_wake_fd;
  const Handler m_handler;

  support::Protected<Tree> m_tree;

  std::thread m_thread;  // started last, joined first
};

}  // namespace watcher
