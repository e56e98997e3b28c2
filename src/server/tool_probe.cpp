/*
 * A probe goes in stages: a tool is located on PATH, run with "--version", and a per-tool
 * extractor reduces what it printed to a version. For opencode a further stage compares that
 * version with the release fixed at build time. The ToolStatus is filled as the stages succeed, so
 * a failed run still reports where the tool was found.
 */
#include "server/tool_probe.h"

#include "github/auth.h"
#include "server/server_build_config.h"
#include "support/process/process.h"
#include "support/semantic_version.h"
#include "support/unicode.h"

namespace env {

ToolStatus probe_tool(std::string_view name, const VersionExtractor& extract,
                      std::chrono::milliseconds timeout, std::vector<support::EnvChange> env) {
  const auto found = support::find_executable(name);
  if (!found) return ToolStatus{};

  // The raw path is what gets run; the copy in the status is decoded because it goes out as JSON.
  const std::string path = found->string();
  ToolStatus status{.found = true, .path = support::decode_lossy(path)};
  const support::RunResult run = support::run(
      {
          .program = path,
          .args = {"--version"},
          .env = std::move(env),
          .stdin_mode = support::Stdio::Null,
          .stdout_mode = support::Stdio::Pipe,
          .stderr_mode = support::Stdio::Pipe,
      },
      timeout);
  if (!run.ok()) return status;
  const std::string out = support::decode_lossy(run.out);
  status.version = extract(support::trim(out));
  return status;
}

std::string_view tested_opencode_version() { return server::build_config::kTestedOpencodeVersion; }

bool older_than_tested(std::string_view version) {
  auto found = support::parse_semantic_version(version);
  auto tested = support::parse_semantic_version(tested_opencode_version());
  // Both versions must parse, and an equal one is not older: against a tested 1.2.0, 1.1.9 gives
  // true, 1.2.0 and 1.3.0 false.
  return found && tested && support::compare(*found, *tested) == std::strong_ordering::less;
}

ToolStatus probe_opencode(std::string_view name, std::chrono::milliseconds timeout) {
  ToolStatus status = probe_tool(name, extract_opencode_version, timeout);
  // Set even when no opencode was found; `outdated` then stays false, as there is no version to
  // compare.
  status.tested_version = std::string(tested_opencode_version());
  status.outdated = status.version && older_than_tested(*status.version);
  return status;
}

EnvReport probe_environment() {
  return EnvReport{
      .opencode = probe_opencode(),
      .git = probe_tool("git", extract_git_version),
      .gh = probe_tool("gh", github::auth::extract_gh_version, kVersionTimeout,
                       github::auth::plain_output_env()),
  };
}

std::optional<std::string> extract_git_version(std::string_view text) {
  const std::string decoded = support::decode_lossy(text);
  const auto words = support::split_whitespace(decoded);
  // "git version 2.43.0" yields "2.43.0"; further words are ignored.
  if (words.size() < 3) return std::nullopt;
  return std::string(words[2]);
}

std::optional<std::string> extract_opencode_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  // The line is shorter than the text only when a line break was found, so this drops the '\r' of
  // a "\r\n" pair: "1.2.3\r\nnote" gives "1.2.3".
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string decoded = support::decode_lossy(line);
  const std::string_view trimmed = support::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace env
