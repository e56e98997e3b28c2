#include "git/read_guard.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "git/text.h"
#include "support/unicode.h"

namespace git {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// A value as git reads a boolean, or none where git takes it for no boolean (then, for
// core.fsmonitor, for a hook command it runs). Git's own rules: a key without a value is true;
// the words true, yes, on and false, no, off in any case, and the empty text, are what they say;
// else an integer as strtoimax reads it with base 0 (so "0x10" and "010" are numbers while "0800"
// is not), leading white space allowed, a k, m or g factor after it and nothing else, within
// -INT_MAX..INT_MAX after the factor. Checked against git 2.39's own runs of such values.
std::optional<bool> git_boolean(const std::optional<std::string>& value) {
  if (!value) return true;
  if (value->empty()) return false;
  const std::string word = support::ascii_lower(*value);
  if (word == "true" || word == "yes" || word == "on") return true;
  if (word == "false" || word == "no" || word == "off") return false;
  errno = 0;
  char* end = nullptr;
  const intmax_t number = std::strtoimax(value->c_str(), &end, 0);
  if (errno == ERANGE || end == value->c_str()) return std::nullopt;
  const std::string unit = support::ascii_lower(end);
  const intmax_t factor = unit.empty()  ? 1
                          : unit == "k" ? intmax_t{1} << 10
                          : unit == "m" ? intmax_t{1} << 20
                          : unit == "g" ? intmax_t{1} << 30
                                        : 0;
  if (factor == 0) return std::nullopt;
  constexpr intmax_t kMax = INT_MAX;
  if ((number < 0 && -kMax / factor > number) || (number > 0 && kMax / factor < number)) {
    return std::nullopt;
  }
  return number != 0;
}

bool reads_true(const std::optional<std::string>& value) {
  return git_boolean(value).value_or(false);
}

int64_t ns_of(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now);
}

// Each file's identity as one text; none when one changed after `settled_before` (ns).
std::optional<std::string> stamp_of(const std::vector<fs::path>& files, int64_t settled_before) {
  std::string out;
  for (const fs::path& file : files) {
    out += file.string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      out += "\0-\0"sv;
      continue;
    }
    if (ns_of(st.st_mtim) >= settled_before || ns_of(st.st_ctim) >= settled_before) {
      return std::nullopt;
    }
    for (int64_t field : {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                          static_cast<int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)}) {
      out.push_back('\0');
      out += std::to_string(field);
    }
    out.push_back('\0');
  }
  return out;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Where git looks for the user's and the system's files, whether they exist or not: one created
// later must be noticed too.
std::vector<fs::path> user_and_system_files() {
  std::vector<fs::path> files;
  const std::string home = environment("HOME");
  if (const std::string global = environment("GIT_CONFIG_GLOBAL"); !global.empty()) {
    files.emplace_back(global);
  } else {
    const std::string xdg = environment("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      files.push_back(fs::path(xdg) / "git" / "config");
    } else if (!home.empty()) {
      files.push_back(fs::path(home) / ".config" / "git" / "config");
    }
    if (!home.empty()) files.push_back(fs::path(home) / ".gitconfig");
  }
  const std::string no_system = environment("GIT_CONFIG_NOSYSTEM");
  if (no_system.empty() || !reads_true(no_system)) {
    const std::string system = environment("GIT_CONFIG_SYSTEM");
    files.emplace_back(system.empty() ? "/etc/gitconfig" : system);
  }
  return files;
}

// The file an include names, as git resolves it: "~/" from HOME, a relative path from the
// including file's folder. None when it cannot be told here.
std::optional<fs::path> include_target(std::string_view value, const fs::path& including_file) {
  if (value.starts_with("~/")) {
    const std::string home = environment("HOME");
    if (home.empty()) return std::nullopt;
    return fs::path(home) / value.substr(2);
  }
  if (value.starts_with("~")) return std::nullopt;  // another user's home
  const fs::path target(value);
  if (target.is_absolute()) return target;
  return including_file.parent_path() / target;
}

int64_t ns_of(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

}  // namespace

ReadGuard read_guard(const fs::path& folder) {
  ReadGuard guard;
  refresh(guard, folder);
  return guard;
}

void refresh(ReadGuard& kept, const fs::path& folder) {
  if (!kept.files.empty()) {
    auto stamp = stamp_of(kept.files, now_ns() - ns_of(kept.settled));
    if (stamp && *stamp == kept.stamp) return;
  }
  ReadGuard guard{.settled = kept.settled, .options = {"-c", "core.hooksPath=/dev/null"}};
  const int64_t began = now_ns();
  auto run = run_git(folder, {"config", "--list", "--show-origin", "--show-scope", "-z"});
  if (!run || !run->success) {
    // Without the listing nothing tells which commands the repository names, and the reads would
    // start them: none is run.
    const std::string reason = !run ? run.error().text
                               : !support::trim(run->err).empty()
                                   ? std::string(support::trim(run->err))
                                   : "git config failed";
    guard.options.insert(guard.options.end(), {"-c", "core.fsmonitor=false"});
    guard.refused = "the repository's configuration could not be read: " + reason;
    kept = std::move(guard);
    return;
  }

  bool files_known = true;
  bool by_branch = false;  // an include applies or not by the checked-out branch
  std::set<fs::path> files;
  std::optional<std::optional<std::string>> fsmonitor;  // the last value; inner none: no value
  std::map<std::string, std::string> driver_scopes;     // "filter.<name>.<var>" -> last scope
  const auto fields = detail::nul_fields(run->out);
  for (size_t i = 0; i + 2 < fields.size(); i += 3) {
    const std::string_view scope = fields[i];
    const std::string_view origin = fields[i + 1];
    const std::string_view entry = fields[i + 2];
    const size_t newline = entry.find('\n');
    const std::string_view key = entry.substr(0, newline);
    std::optional<std::string> value;
    if (newline != std::string_view::npos) value = std::string(entry.substr(newline + 1));

    std::optional<fs::path> file;
    if (origin.starts_with("file:")) {
      fs::path path(origin.substr(5));
      file = path.is_absolute() ? path : folder / path;
      files.insert(*file);
    }
    if (key == "core.fsmonitor") fsmonitor = value;
    if (key.starts_with("filter.") && (key.ends_with(".clean") || key.ends_with(".process"))) {
      driver_scopes[std::string(key)] = std::string(scope);
    }
    const bool include =
        key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"));
    if (include && key.starts_with("includeif.onbranch:")) by_branch = true;
    if (include) {
      auto target = file && value ? include_target(*value, *file) : std::nullopt;
      if (target) {
        files.insert(*target);
      } else {
        files_known = false;
      }
    }
    // A worktree's own config.worktree is read only then; its place is not named here.
    if (key == "extensions.worktreeconfig" && reads_true(value)) files_known = false;
  }

  if (!fsmonitor || !reads_true(*fsmonitor)) {
    guard.options.insert(guard.options.end(), {"-c", "core.fsmonitor=false"});
  }
  std::set<std::string> drivers;
  for (const auto& [key, scope] : driver_scopes) {
    if (scope != "local" && scope != "worktree") continue;
    const std::string_view name = std::string_view(key).substr(7);
    drivers.emplace(name.substr(0, name.rfind('.')));
  }
  // `--config-env` takes the cleared values from the runner's empty variable, so that a driver
  // name holding '=' (where `-c` would split it) is cleared all the same.
  for (const std::string& name : drivers) {
    for (std::string_view var : {"clean", "process", "required"}) {
      guard.options.push_back("--config-env=filter." + name + "." + std::string(var) + "=" +
                              kEmptyEnvironmentVariable);
    }
  }

  // Which branch is checked out is HEAD's text, in the worktree's own git folder.
  if (files_known && by_branch) {
    auto git_dir = run_git(folder, {"rev-parse", "--absolute-git-dir"});
    if (git_dir && git_dir->success && !support::trim(git_dir->out).empty()) {
      files.insert(fs::path(support::trim(git_dir->out)) / "HEAD");
    } else {
      files_known = false;
    }
  }
  if (files_known) {
    for (fs::path& file : user_and_system_files()) files.insert(std::move(file));
    std::vector<fs::path> listed(files.begin(), files.end());
    if (auto stamp = stamp_of(listed, began - ns_of(guard.settled))) {
      guard.files = std::move(listed);
      guard.stamp = std::move(*stamp);
    }
  }
  kept = std::move(guard);
}

namespace {

struct SharedSlot {
  std::mutex mutex;  // one refresh of a folder at a time; guards `guard`
  ReadGuard guard;
};

std::mutex g_slots_mutex;  // guards g_slots
std::map<std::string, std::shared_ptr<SharedSlot>> g_slots;

// Beyond this many folders the slots no caller holds are dropped (a removed workspace's).
constexpr size_t kMaxSlots = 1024;

// The folder, and what in the environment names the user's and the system's files or adds
// configuration of its own: a guard read under other values would not hold.
std::string slot_key(const fs::path& folder) {
  std::string key = folder.string();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    if (pair.starts_with("GIT_") || pair.starts_with("HOME=") ||
        pair.starts_with("XDG_CONFIG_HOME=")) {
      key.push_back('\0');
      key += pair;
    }
  }
  return key;
}

}  // namespace

// The one maker of a guarded read (git_runner.h names it its friend).
struct GuardedReadMaker {
  static GuardedRead make(const ReadGuard& guard, const fs::path& folder) {
    return GuardedRead(folder, guard.options, guard.refused);
  }
};

GuardedRead guarded_read(ReadGuard& kept, const fs::path& folder) {
  refresh(kept, folder);
  return GuardedReadMaker::make(kept, folder);
}

GuardedRead shared_read(const fs::path& folder) {
  std::shared_ptr<SharedSlot> slot;
  {
    const std::string key = slot_key(folder);
    std::lock_guard lock(g_slots_mutex);
    auto found = g_slots.find(key);
    if (found == g_slots.end()) {
      if (g_slots.size() >= kMaxSlots) {
        std::erase_if(g_slots, [](const auto& pair) { return pair.second.use_count() == 1; });
      }
      found = g_slots.emplace(key, std::make_shared<SharedSlot>()).first;
    }
    slot = found->second;
  }
  std::lock_guard lock(slot->mutex);
  return guarded_read(slot->guard, folder);
}

}  // namespace git
