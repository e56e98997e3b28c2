// Finding the command-line tools the application needs (opencode, git, gh) on PATH and reading
// their versions, for the environment check the interface shows, and how a found opencode stands
// against the release this build is tested with.
//
// No shared state; callable from any thread. Nothing fails: every problem shows in the report.
// Each "--version" run is bounded (kVersionTimeout); a tool that overruns counts as found without
// a version, so a hung tool cannot hold the command that probes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/process/process.h"

namespace env {

inline constexpr std::chrono::seconds kVersionTimeout{5};

struct ToolStatus {
  bool found = false;
  std::optional<std::string> path;     // full path of the executable found
  std::optional<std::string> version;  // none when not found, the run failed or nothing matched
  // The release this build is tested with, for the tools that have one (opencode).
  std::optional<std::string> tested_version;
  // The version found is a release older than `tested_version`: the app still opens, and says how
  // to update.
  bool outdated = false;
};

constexpr auto json_fields(std::type_identity<ToolStatus>) {
  return support::record<ToolStatus>("struct ToolStatus")
      .member("found", &ToolStatus::found)
      .member("path", &ToolStatus::path)
      .member("version", &ToolStatus::version)
      .member("testedVersion", &ToolStatus::tested_version)
      .member("outdated", &ToolStatus::outdated);
}

struct EnvReport {
  ToolStatus opencode;
  ToolStatus git;
  ToolStatus gh;
};

constexpr auto json_fields(std::type_identity<EnvReport>) {
  return support::record<EnvReport>("struct EnvReport")
      .member("opencode", &EnvReport::opencode)
      .member("git", &EnvReport::git)
      .member("gh", &EnvReport::gh);
}

using support::to_json;

// Maps a tool's trimmed "--version" output to its version.
using VersionExtractor = std::function<std::optional<std::string>(std::string_view)>;

// Looks `name` up on PATH and, when found, runs it by its full path with "--version" (closed
// input, inherited folder and environment with `env` applied, at most `timeout`); only a run that
// exits 0 has its standard output decoded, trimmed and passed to `extract`.
ToolStatus probe_tool(std::string_view name, const VersionExtractor& extract,
                      std::chrono::milliseconds timeout = kVersionTimeout,
                      std::vector<support::EnvChange> env = {});

// opencode (with its tested release), git and gh (with its colour off), one after the other.
EnvReport probe_environment();

// The opencode-ai release this build is tested with.
std::string_view tested_opencode_version();

// True when `version` is a semantic version older than the tested release; a version that cannot
// be read is not judged.
bool older_than_tested(std::string_view version);

// How to get the tested opencode, in words a person can run.
inline constexpr std::string_view kOpencodeUpdateCommand = "npm install -g opencode-ai";

// `probe_tool` for opencode (or a stand-in named by its path), with the tested release and
// whether the one found is older.
ToolStatus probe_opencode(std::string_view name = "opencode",
                          std::chrono::milliseconds timeout = kVersionTimeout);

// The third white-space-separated word of the whole text.
std::optional<std::string> extract_git_version(std::string_view text);

// The first line, trimmed; none when that is empty.
std::optional<std::string> extract_opencode_version(std::string_view text);

}  // namespace env
