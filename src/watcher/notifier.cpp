/*
 * Mirrors directory trees as inotify watches and turns kernel events into batches of changed
 * paths. The central state is a two-way table between directory spellings and watch descriptors,
 * and both sides must change together. Callers alter it through watch() and unwatch(); the
 * notifier thread sleeps in run(), while drain() reads events, adjusts the table as directories
 * come and go, and gathers the paths. Both take the lock on the table, which drain() lets go
 * before it calls the handler. The destructor must wake and join the thread before closing the
 * descriptors it polls.
 */
#include "watcher/notifier.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include "support/log.h"
#include "watcher/path_prefix.h"

namespace watcher {

namespace fs = std::filesystem;

namespace {

// Changes only. Opening and reading (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE) are left out on
// purpose: git reads the whole tree while it recomputes, and those reads must stay silent.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Read in bounded rounds so a flood of events still reaches the handler in batches.
constexpr int kMaxReadsPerBatch = 16;

// Tested on directories met below a watched one, never on the root itself, so a root called
// "target" is still watched.
bool is_excluded_folder(std::string_view name) {
  return name == "node_modules" || name == "target";
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Roots and table keys are compared as text, so "/a/b/" and "/a/b" must become one spelling or
// unwatch would miss what watch recorded. "/" alone stays as it is.
std::string normalize_root(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

std::string watch_limit_text() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string limit;
  if (!(in >> limit)) limit = "unknown";
  return limit;
}

}  // namespace

support::Result<std::unique_ptr<Notifier>> Notifier::open(Handler handler) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return support::fail("create filesystem watcher: " + system_error_text(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    return support::fail("create filesystem watcher: " + system_error_text(error));
  }
  // From here the object owns both descriptors, so a failed thread start closes them through the
  // destructor, which skips the join.
  std::unique_ptr<Notifier> notifier(new Notifier(fd, wake, std::move(handler)));
  try {
    notifier->m_thread = std::thread([raw = notifier.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return support::fail(std::string("failed to spawn thread: ") + e.what());
  }
  return notifier;
}

Notifier::Notifier(int inotify_fd, int wake_fd, Handler handler)
    : m_fd(inotify_fd), m_wake_fd(wake_fd), m_handler(std::move(handler)) {}

Notifier::~Notifier() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    // Makes the eventfd readable, which ends the thread's unlimited poll. An interrupted write is
    // repeated, as the join below would otherwise wait forever.
    while (::write(m_wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  ::close(m_wake_fd);
  ::close(m_fd);
}

support::Status Notifier::watch(const std::string& given_root) {
  const std::string root = normalize_root(given_root);
  return m_tree.with_locked([&](Tree& tree) -> support::Status {
    int error = 0;
    // The root is tried on its own because add_tree passes silently over a directory it cannot
    // watch, and the caller needs the reason.
    if (!add_one(tree, root, error)) {
      if (error == ENOSPC) {
        report_limit(tree, root, true);
        return support::fail("watch limit reached under " + root);
      }
      return support::fail(fmt::format("cannot watch {}: {}", root, system_error_text(error)));
    }
    // Recorded before the walk, so a root that is only partly watched can still be unwatched and
    // is rescanned after an overflow.
    tree.roots.insert(root);
    if (add_tree(tree, root) == Walk::LimitReached) {
      report_limit(tree, root, true);
      return support::fail("watch limit reached under " + root);
    }
    return {};
  });
}

void Notifier::unwatch(const std::string& given_root) {
  const std::string root = normalize_root(given_root);
  m_tree.with_locked([&](Tree& tree) {
    // The root leaves the set before drop_tree runs, so only the remaining roots can keep a
    // directory. With roots /a and /a/b, unwatching /a drops /a/c but keeps /a/b/c.
    if (tree.roots.erase(root) == 0) return;
    drop_tree(tree, root, /*keep_covered=*/true);
  });
}

std::size_t Notifier::watch_count() const {
  return m_tree.with_locked([](const Tree& tree) { return tree.wd_dirs.size(); });
}

void Notifier::run() {
  ::pthread_setname_np(::pthread_self(), "gk-notify");
  for (;;) {
    pollfd fds[2] = {{.fd = m_fd, .events = POLLIN, .revents = 0},
                     {.fd = m_wake_fd, .events = POLLIN, .revents = 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      logx::log("watcher", "file watcher stopped: " + system_error_text(errno));
      return;
    }
    // Checked ahead of the events, so a shutdown does not wait for a long queue to be read.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && !drain()) return;
  }
}

bool Notifier::drain() {
  // Events are read in place through an inotify_event pointer, hence the alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  std::vector<fs::path> paths;
  const bool alive = m_tree.with_locked([&](Tree& tree) {
    bool overflow = false;
    // At most 16 reads of 64 KiB, 1 MiB in all. Anything left keeps the descriptor readable, so
    // the next poll returns at once.
    for (int round = 0; round < kMaxReadsPerBatch; ++round) {
      ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        logx::log("watcher", "file watcher stopped: " + system_error_text(errno));
        return false;
      }
      if (n == 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        // An overflow event carries descriptor -1 and would be lost in the lookup below, so it is
        // tested first.
        if (event->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        auto found = tree.wd_dirs.find(event->wd);
        // Events queued before a watch was removed can still arrive afterwards.
        if (found == tree.wd_dirs.end()) continue;
        // The kernel has already removed this watch, so only the table needs clearing.
        if (event->mask & IN_IGNORED) {
          forget_wd(tree, event->wd);
          continue;
        }
        // The name is NUL-padded to `len`.
        const std::string_view name = event->len ? std::string_view(event->name) : "";
        // Copied because drop_tree and add_tree change wd_dirs and may invalidate the entry found.
        const std::vector<std::string> spellings = found->second;
        for (const std::string& dir : spellings) {
          std::string path = name.empty() ? dir : join(dir, name);
          if ((event->mask & IN_ISDIR) && !name.empty()) {
            // A watch follows the directory itself, not its path, so one moved away would go on
            // reporting under its old name. A rename inside a root drops the old path here and
            // adds the new one below.
            if (event->mask & (IN_MOVED_FROM | IN_DELETE)) drop_tree(tree, path, false);
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && !is_excluded_folder(name) &&
                add_tree(tree, path) == Walk::LimitReached) {
              report_limit(tree, path, false);
            }
          }
          paths.emplace_back(std::move(path));
        }
      }
    }
    if (overflow) {
      // Events, watch removals among them, were lost: forget directories that are gone, watch
      // the ones that appeared, and report every root.
      std::vector<int> gone;
      // Descriptors are collected first because forget_wd erases from the map being walked. One
      // descriptor may be listed twice, once for each lost spelling, hence the test below; a
      // spelling that still exists is watched again by the walk from its root.
      for (const auto& [dir, wd] : tree.dir_wd) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(dir, ec))) gone.push_back(wd);
      }
      for (int wd : gone) {
        if (tree.wd_dirs.contains(wd)) {
          ::inotify_rm_watch(m_fd, wd);
          forget_wd(tree, wd);
        }
      }
      for (const std::string& root : tree.roots) {
        if (add_tree(tree, root) == Walk::LimitReached) report_limit(tree, root, false);
        paths.emplace_back(root);
      }
    }
    return true;
  });
  if (!alive) return false;
  if (!paths.empty()) m_handler(std::move(paths));
  return true;
}

Notifier::Walk Notifier::add_tree(Tree& tree, const std::string& top) const {
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    int error = 0;
    // Watched before it is listed, so a subdirectory created meanwhile is either found by the
    // listing or reported as an event. Finding it both ways is harmless.
    if (!add_one(tree, dir, error)) {
      if (error == ENOSPC) return Walk::LimitReached;
      continue;  // vanished meanwhile, not readable, or not a directory
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code status_error;
      // symlink_status: a link to a folder is not descended into (no cycles, no foreign trees).
      if (!fs::is_directory(it->symlink_status(status_error))) continue;
      std::string name = it->path().filename().string();
      if (is_excluded_folder(name)) continue;
      pending.push_back(join(dir, name));
    }
  }
  return Walk::Complete;
}

bool Notifier::add_one(Tree& tree, const std::string& dir, int& error) const {
  // For a directory already watched the kernel returns the same descriptor, which is how one
  // descriptor comes to have several spellings.
  int wd = ::inotify_add_watch(m_fd, dir.c_str(), kMask);
  if (wd < 0) {
    error = errno;
    return false;
  }
  auto [at, inserted] = tree.dir_wd.try_emplace(dir, wd);
  if (!inserted && at->second != wd) {
    // The spelling now names another directory (the old one was replaced); the old watch keeps
    // only its other spellings.
    int old = at->second;
    at->second = wd;
    auto previous = tree.wd_dirs.find(old);
    if (previous != tree.wd_dirs.end()) {
      std::erase(previous->second, dir);
      if (previous->second.empty()) {
        ::inotify_rm_watch(m_fd, old);
        tree.wd_dirs.erase(previous);
        // A watch was freed, so the next time the limit is reached counts as a new occasion to
        // log.
        tree.limit_reported = false;
      }
    }
  }
  auto& spellings = tree.wd_dirs[wd];
  if (std::find(spellings.begin(), spellings.end(), dir) == spellings.end()) {
    spellings.push_back(dir);
  }
  return true;
}

void Notifier::drop_tree(Tree& tree, const std::string& top, bool keep_covered) const {
  auto covered = [&](const std::string& dir) {
    return std::any_of(tree.roots.begin(), tree.roots.end(),
                       [&](const std::string& root) { return folder_contains(root, dir); });
  };
  // Every spelling inside `top` sorts after it and shares it as a text prefix; the range also
  // holds siblings like "top-x", which the component test skips.
  for (auto it = tree.dir_wd.lower_bound(top);
       it != tree.dir_wd.end() && it->first.starts_with(top);) {
    // Skipped rather than ending the loop: '-' sorts before '/', so for top "/a/b" the sibling
    // "/a/b-x" comes before "/a/b/c".
    if (!folder_contains(top, it->first) || (keep_covered && covered(it->first))) {
      ++it;
      continue;
    }
    const int wd = it->second;
    // Copied before the erase destroys the key.
    const std::string dir = it->first;
    it = tree.dir_wd.erase(it);
    auto spellings = tree.wd_dirs.find(wd);
    if (spellings == tree.wd_dirs.end()) continue;
    std::erase(spellings->second, dir);
    // The kernel watch goes only with its last spelling.
    if (spellings->second.empty()) {
      ::inotify_rm_watch(m_fd, wd);
      tree.wd_dirs.erase(spellings);
      tree.limit_reported = false;
    }
  }
}

void Notifier::forget_wd(Tree& tree, int wd) {
  auto found = tree.wd_dirs.find(wd);
  if (found == tree.wd_dirs.end()) return;
  for (const std::string& dir : found->second) {
    auto at = tree.dir_wd.find(dir);
    // A spelling that now belongs to another descriptor keeps its entry.
    if (at != tree.dir_wd.end() && at->second == wd) tree.dir_wd.erase(at);
  }
  tree.wd_dirs.erase(found);
  tree.limit_reported = false;
}

// The count never goes down, so after one hit the refresh in GitWatcher treats coverage as partial
// for the life of this notifier.
std::size_t Notifier::limit_hits() const {
  return m_tree.with_locked([](const Tree& tree) { return tree.limit_hits; });
}

void Notifier::report_limit(Tree& tree, const std::string& where, bool always) {
  // Counted before the early return, so hits that are not logged show in limit_hits too.
  ++tree.limit_hits;
  if (tree.limit_reported && !always) return;
  tree.limit_reported = true;
  logx::log("watcher",
            fmt::format("inotify watch limit reached (fs.inotify.max_user_watches = {}): folders "
                        "under {} are not all watched; their git state is still refreshed "
                        "periodically",
                        watch_limit_text(), where));
}

}  // namespace watcher
