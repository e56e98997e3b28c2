#include "git/read_guard.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "git/text.h"
#include "support/unicode.h"

namespace git {
namespace {

namespace fs = std::filesystem;

// Whether git reads the value as the boolean true: a key without a value, "true", "yes", "on", or
// a non-zero integer. Anything else that is not false is, for core.fsmonitor, a hook command.
bool reads_true(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string word = support::ascii_lower(*value);
  if (word == "true" || word == "yes" || word == "on") return true;
  long long number = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  auto [at, error] = std::from_chars(begin, end, number);
  return error == std::errc() && at == end && !value->empty() && number != 0;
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
      out += "\0-\0";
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
    guard.options.insert(guard.options.end(), {"-c", "core.fsmonitor=false"});
    kept = std::move(guard);
    return;
  }

  bool files_known = true;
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

Args guarded(const ReadGuard& guard, Args args) {
  Args out = guard.options;
  out.reserve(out.size() + args.size() + 3);
  auto it = args.begin();
  if (it != args.end()) {
    const std::string subcommand = *it;
    out.push_back(std::move(*it++));
    if (subcommand == "diff") {
      out.insert(out.end(), {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"});
    } else if (subcommand == "status") {
      out.emplace_back("--ignore-submodules=dirty");
    }
  }
  out.insert(out.end(), std::make_move_iterator(it), std::make_move_iterator(args.end()));
  return out;
}

}  // namespace git
