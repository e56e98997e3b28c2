// Finding the command-line tools the application needs (opencode, git, gh) on PATH and reading
// their versions, for the environment check the interface shows.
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

#include "support/json/json.h"

namespace env {

inline constexpr std::chrono::seconds kVersionTimeout{5};

struct ToolStatus {
  bool found = false;
  std::optional<std::string> path;     // full path of the executable found
  std::optional<std::string> version;  // none when not found, the run failed or nothing matched
};

struct EnvReport {
  ToolStatus opencode;
  ToolStatus git;
  ToolStatus gh;
};

// Maps a tool's trimmed "--version" output to its version.
using VersionExtractor = std::function<std::optional<std::string>(std::string_view)>;

support::Json to_json(const ToolStatus& status);
support::Json to_json(const EnvReport& report);

// Looks `name` up on PATH and, when found, runs it by its full path with "--version" (closed
// input, inherited folder and environment, at most `timeout`); only a run that exits 0 has its
// standard output decoded, trimmed and passed to `extract`.
ToolStatus probe_tool(std::string_view name, const VersionExtractor& extract,
                      std::chrono::milliseconds timeout = kVersionTimeout);

// opencode, git and gh, one after the other.
EnvReport probe_environment();

// The third white-space-separated word of the whole text.
std::optional<std::string> extract_git_version(std::string_view text);

// The first line, trimmed; none when that is empty.
std::optional<std::string> extract_opencode_version(std::string_view text);

}  // namespace env
