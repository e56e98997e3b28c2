#include "git/changes.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "git/read_guard.h"
#include "git/repository.h"
#include "git/text.h"
#include "git/untracked_lines.h"
#include "support/unicode.h"

namespace git {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// An unsigned 32-bit decimal count as numstat prints it ("+" accepted); "-" for a binary file and
// anything else unreadable count 0.
uint32_t read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::vector<std::string_view> untracked_paths(std::string_view listing) {
  std::vector<std::string_view> paths;
  for (std::string_view path : detail::nul_fields(listing)) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// A folder that is not there has nothing to list; git could not even be started in it.
bool missing(const fs::path& folder) {
  std::error_code ec;
  return !fs::is_directory(folder, ec);
}

const Args kUntracked{"ls-files", "--others", "--exclude-standard", "-z"};

// numstat -z: "ins\tdel\tpath\0", or for a rename or copy "ins\tdel\t\0old\0new\0". Read this way
// a rename is recorded once, under its new path, with its counts.
void merge_numstat(std::string_view listing, std::map<std::string, FileChange>& by_path) {
  auto fields = detail::nul_fields(listing);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view record = fields[i];
    size_t tab1 = record.find('\t');
    if (tab1 == std::string_view::npos) continue;
    size_t tab2 = record.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    std::string path(record.substr(tab2 + 1));
    if (path.empty()) {
      if (i + 2 >= fields.size()) break;
      path = std::string(fields[i + 2]);
      i += 2;
    }
    if (path.empty()) continue;
    by_path[path] = FileChange{.path = path,
                               .status = "modified",
                               .insertions = read_count(record.substr(0, tab1)),
                               .deletions = read_count(record.substr(tab1 + 1, tab2 - tab1 - 1))};
  }
}

std::string status_name(std::string_view code) {
  switch (code.empty() ? '\0' : code.front()) {
    case 'R':
      return "renamed";
    case 'D':
      return "deleted";
    case 'A':
      return "added";
    default:
      return "modified";
  }
}

// name-status -z: "X\0path\0", or for a rename or copy "R100\0old\0new\0".
void merge_name_status(std::string_view listing, std::map<std::string, FileChange>& by_path) {
  auto fields = detail::nul_fields(listing);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view code = fields[i];
    const bool two_paths = !code.empty() && (code.front() == 'R' || code.front() == 'C');
    const size_t path_at = i + (two_paths ? 2 : 1);
    if (path_at >= fields.size()) break;
    std::string path(fields[path_at]);
    i = path_at;
    if (path.empty()) continue;
    auto it = by_path.find(path);
    if (it != by_path.end()) {
      it->second.status = status_name(code);
    } else {
      by_path.emplace(path, FileChange{.path = path, .status = status_name(code)});
    }
  }
}

}  // namespace

support::Result<std::vector<FileChange>> changes(const fs::path& folder, const std::string& base) {
  if (missing(folder)) return std::vector<FileChange>{};
  const GuardedRead guard = shared_read(folder);
  if (!guard.refused().empty()) return support::fail(guard.refused());
  std::map<std::string, FileChange> by_path;
  if (check_revision(base)) {
    merge_numstat(read_out(guard, {"diff", "--numstat", "-z", "--end-of-options", base}), by_path);
    merge_name_status(read_out(guard, {"diff", "--name-status", "-z", "--end-of-options", base}),
                      by_path);
  }
  const std::string untracked = read_out(guard, kUntracked);
  for (std::string_view path : untracked_paths(untracked)) {
    std::string key(path);
    by_path[key] = FileChange{.path = key,
                              .status = "untracked",
                              .insertions = detail::untracked_lines(folder, path),
                              .deletions = 0};
  }
  // The map already orders keys by byte value.
  std::vector<FileChange> result;
  result.reserve(by_path.size());
  for (auto& [path, change] : by_path) result.push_back(std::move(change));
  return result;
}

support::Result<DiffStat> diff_stat(const fs::path& folder) {
  if (missing(folder)) return DiffStat{};
  const GuardedRead guard = shared_read(folder);
  if (!guard.refused().empty()) return support::fail(guard.refused());
  DiffStat stat;
  if (auto status = read_text(guard, {"status", "--porcelain"})) {
    for (std::string_view line : detail::lines(*status)) {
      if (!support::trim(line).empty()) ++stat.files;
    }
  }
  if (auto numstat = read_text(guard, {"diff", "--numstat", "HEAD"})) {
    for (std::string_view line : detail::lines(*numstat)) {
      auto tokens = support::split_whitespace(line);
      if (tokens.size() > 0) stat.insertions += read_count(tokens[0]);
      if (tokens.size() > 1) stat.deletions += read_count(tokens[1]);
    }
  }
  const std::string untracked = read_out(guard, kUntracked);
  for (std::string_view path : untracked_paths(untracked)) {
    stat.insertions += detail::untracked_lines(folder, path);
  }
  return stat;
}

support::Result<std::string> file_diff(const fs::path& folder, const std::string& relative_path,
                                       const std::string& base) {
  if (detail::leaves_folder(relative_path)) return support::fail("path escapes the workspace");
  // A workspace folder that is gone (or cannot be resolved) has nothing to show, not an error.
  std::error_code ec;
  if (fs::path root = fs::canonical(folder, ec); ec || root.empty()) return std::string();
  if (auto inside = detail::confine(folder, relative_path); !inside) {
    return support::fail(inside.error());
  }
  if (auto ok = check_revision(base); !ok) return support::fail(ok.error());
  const GuardedRead guard = shared_read(folder);
  if (!guard.refused().empty()) return support::fail(guard.refused());
  std::string diff =
      read_out(guard, {"diff", "--end-of-options", base, "--", literal_pathspec(relative_path)});
  if (!support::trim(diff).empty()) return diff;
  return read_out(guard, {"diff", "--no-index", "--", "/dev/null", relative_path});
}

support::Result<std::vector<std::string>> list_files(const fs::path& folder) {
  if (missing(folder)) return std::vector<std::string>{};
  const GuardedRead guard = shared_read(folder);
  if (!guard.refused().empty()) return support::fail(guard.refused());
  std::set<std::string> paths;
  for (const Args& args : {Args{"ls-files", "-z"}, kUntracked}) {
    const std::string listing = read_out(guard, args);
    for (std::string_view path : detail::nul_fields(listing)) {
      if (!path.empty()) paths.emplace(path);
    }
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

namespace {

// Beyond this many changed paths one listing of everything is cheaper than naming them.
constexpr size_t kMaxPathspecs = 64;

std::string literal_pathspec(std::string_view path) { return ":(top,literal)" + std::string(path); }

// `git status --porcelain=v2 -z --branch`: its entries, split by kind.
struct StatusListing {
  bool ok = false;
  uint32_t entries = 0;                // every entry, as the short status counts them
  std::vector<std::string> tracked;    // paths of changed tracked entries (both of a rename)
  std::vector<std::string> untracked;  // "?" entries (a folder ends with '/')
  std::optional<std::string> branch;
  std::string head_and_tracked;  // the "# branch.oid" line and the tracked records, verbatim
};

StatusListing read_status(const GuardedRead& guard) {
  StatusListing listing;
  auto out = read_text(guard, {"status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind"});
  if (!out) return listing;
  listing.ok = true;
  bool unborn = false;
  std::optional<std::string> head;
  auto fields = detail::nul_fields(*out);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    if (f.starts_with("# branch.oid ")) {
      unborn = f.substr(13) == "(initial)";
      listing.head_and_tracked.append(f).push_back('\0');
    } else if (f.starts_with("# branch.head ")) {
      std::string_view name = f.substr(14);
      head = name == "(detached)" ? std::string("HEAD") : std::string(name);
    } else if (f.starts_with("? ")) {
      ++listing.entries;
      listing.untracked.emplace_back(f.substr(2));
    } else if (f.size() > 2 && (f[0] == '1' || f[0] == '2' || f[0] == 'u') && f[1] == ' ') {
      ++listing.entries;
      // The path is the last of the record's space-separated fields; it may hold spaces itself.
      const size_t fixed = f[0] == '1' ? 8 : f[0] == '2' ? 9 : 10;
      size_t at = 0;
      for (size_t k = 0; k < fixed && at != std::string_view::npos; ++k) at = f.find(' ', at + 1);
      if (at != std::string_view::npos) listing.tracked.emplace_back(f.substr(at + 1));
      listing.head_and_tracked.append(f).push_back('\0');
      // A rename's or copy's original path follows as a field of its own.
      if (f[0] == '2' && i + 1 < fields.size()) {
        listing.tracked.emplace_back(fields[++i]);
        listing.head_and_tracked.append(fields[i]).push_back('\0');
      }
    }
  }
  // As `rev-parse --abbrev-ref HEAD` does, a branch without a commit gives no name.
  if (!unborn) listing.branch = std::move(head);
  return listing;
}

Args limited(Args args, const std::vector<std::string>& paths) {
  if (paths.size() > kMaxPathspecs) return args;
  args.push_back("--");
  for (const std::string& path : paths) args.push_back(literal_pathspec(path));
  return args;
}

// `diff --raw --numstat -z`: the raw records (":meta STATUS\0path\0[path\0]") come first, then
// the numstat records; split into the two listings the mergers read.
void split_raw_numstat(std::string_view out, std::string& name_status, std::string& numstat) {
  auto fields = detail::nul_fields(out);
  size_t i = 0;
  for (; i < fields.size() && fields[i].starts_with(':'); ++i) {
    std::string_view header = fields[i];
    std::string_view code = header.substr(header.rfind(' ') + 1);
    const size_t paths = !code.empty() && (code.front() == 'R' || code.front() == 'C') ? 2 : 1;
    name_status.append(code).push_back('\0');
    for (size_t k = 0; k < paths && i + 1 < fields.size(); ++k) {
      name_status.append(fields[++i]).push_back('\0');
    }
  }
  for (; i < fields.size(); ++i) numstat.append(fields[i]).push_back('\0');
}

int64_t ns_of(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The times, size, inode and mode of each of `paths`, as one text; nothing when one of them
// changed after `latest` (ns), too recently to be told apart from a later change by its times.
std::optional<std::string> file_stats(const fs::path& folder, const std::vector<std::string>& paths,
                                      int64_t latest) {
  std::string out;
  for (const std::string& path : paths) {
    struct stat st {};
    out += path;
    if (::lstat((folder / path).c_str(), &st) != 0) {
      out += "\0gone\0"sv;
      continue;
    }
    if (ns_of(st.st_mtim) >= latest || ns_of(st.st_ctim) >= latest) return std::nullopt;
    for (int64_t field : {ns_of(st.st_mtim), ns_of(st.st_ctim), static_cast<int64_t>(st.st_size),
                          static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_mode)}) {
      out.push_back('\0');
      out += std::to_string(field);
    }
    out.push_back('\0');
  }
  return out;
}

int64_t settled_before(std::chrono::milliseconds settled) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now) - static_cast<int64_t>(settled.count()) * 1'000'000;
}

Args tracked_diff(bool with_changes) {
  Args args = {"diff", "--numstat", "-z"};
  if (with_changes) args.push_back("--raw");
  args.insert(args.end(), {"--end-of-options", "HEAD"});
  return args;
}

// Whether a diff limited to `ran` lists everything a diff of `wanted` would.
bool covers(const std::vector<std::string>& ran, const std::vector<std::string>& wanted) {
  if (ran.size() > kMaxPathspecs) return true;  // it ran unlimited
  const std::set<std::string_view> had(ran.begin(), ran.end());
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& path) { return had.contains(path); });
}

}  // namespace

WorkspaceState workspace_state(const fs::path& folder, bool with_changes, TrackedCounts* counts,
                               ReadGuard* kept_guard) {
  const GuardedRead guard = kept_guard ? guarded_read(*kept_guard, folder) : shared_read(folder);
  WorkspaceState state;
  if (with_changes) state.changes.emplace();
  // Nothing is read then; the state shows what a folder git cannot read shows.
  if (!guard.refused().empty()) return state;
  // While files are being edited the same ones usually stay changed: their diff runs beside the
  // status, instead of after it, unless the kept counts will likely serve (none of them touched).
  std::optional<std::future<support::Result<Completed>>> early;
  std::vector<std::string> early_paths;
  if (counts && !counts->paths.empty()) {
    const auto now = file_stats(folder, counts->paths, settled_before(counts->settled));
    if (counts->key.empty() || !now || *now != counts->stats) {
      early_paths = counts->paths;
      early = std::async(std::launch::async,
                         [guard, args = limited(tracked_diff(with_changes), early_paths)] {
                           return read(guard, args);
                         });
    }
  }
  StatusListing status = read_status(guard);
  if (!status.ok) return state;
  state.branch = std::move(status.branch);
  state.diff_stat.files = status.entries;

  std::map<std::string, FileChange> by_path;
  if (!status.tracked.empty()) {
    std::string name_status;
    std::string numstat;
    // Taken after an early diff began, before a late one: a file changed while either runs is
    // within the settling time, so nothing is kept for it.
    std::optional<std::string> stats;
    if (counts) stats = file_stats(folder, status.tracked, settled_before(counts->settled));
    const std::string key =
        stats ? (with_changes ? "raw\0" : "counts\0") + status.head_and_tracked + *stats
              : std::string();
    std::string out;
    if (!key.empty() && counts->key == key) {
      out = counts->output;
    } else {
      auto run = early && covers(early_paths, status.tracked)
                     ? early->get()
                     : read(guard, limited(tracked_diff(with_changes), status.tracked));
      if (run) out = std::move(run->out);
      if (counts) {
        counts->key = run && run->success ? key : std::string();
        counts->output = counts->key.empty() ? std::string() : out;
      }
    }
    if (counts) counts->stats = stats.value_or(std::string());
    split_raw_numstat(out, name_status, numstat);
    merge_numstat(numstat, by_path);
    for (const auto& [path, change] : by_path) {
      state.diff_stat.insertions += change.insertions;
      state.diff_stat.deletions += change.deletions;
    }
    if (with_changes) merge_name_status(name_status, by_path);
  }
  if (counts) counts->paths = status.tracked;
  if (!status.untracked.empty()) {
    // Status names untracked files one by one and collapses only whole untracked folders, whose
    // files must be listed; with no such folder its entries are the list.
    std::string untracked;
    const bool folders = std::any_of(status.untracked.begin(), status.untracked.end(),
                                     [](const std::string& p) { return p.ends_with('/'); });
    if (folders) {
      untracked = read_out(guard, limited(kUntracked, status.untracked));
    } else {
      for (const std::string& path : status.untracked) untracked.append(path).push_back('\0');
    }
    for (std::string_view path : untracked_paths(untracked)) {
      const uint32_t lines = detail::untracked_lines(folder, path);
      state.diff_stat.insertions += lines;
      if (with_changes) {
        std::string key(path);
        by_path[key] =
            FileChange{.path = key, .status = "untracked", .insertions = lines, .deletions = 0};
      }
    }
  }
  if (with_changes) {
    state.changes->reserve(by_path.size());
    for (auto& [path, change] : by_path) state.changes->push_back(std::move(change));
  }
  return state;
}

void refresh_index(const fs::path& folder) {
  (void)read(shared_read(folder), {"update-index", "-q", "--refresh"});
}

}  // namespace git
