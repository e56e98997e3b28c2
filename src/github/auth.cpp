/*
 * Runs gh as a child process to read, store or drop an account's sign-in, and turns each way a run
 * can end into one error sentence. gh_command builds the invocation that the token query, the
 * sign-in and the sign-out share, and each of them adds its own arguments. The first two then test
 * the outcome in a fixed order: not started, cancelled, timed out, failed. What gh wrote is
 * decoded, freed of escapes and blotted before it reaches an error text.
 */
#include "github/auth.h"

#include <algorithm>
#include <iterator>

#include "support/terminal_text.h"
#include "support/unicode.h"

namespace github::auth {
namespace {

std::string trimmed(std::string_view bytes) {
  return std::string(support::trim(support::decode_lossy(bytes)));
}

// Without a process there is no output of gh's to quote, so this is tested before anything else in
// the result is read.
std::string start_failure(const support::FailedToStart& failed) {
  return "gh failed to run (is it installed?): " + failed.error;
}

// What gh wrote, as text: decoded (invalid UTF-8 replaced), terminal escapes removed, trimmed.
// Not yet blotted.
std::string plain_text(std::string_view bytes) {
  // Trimming comes last, so blanks that stood next to a removed escape go too.
  return trimmed(support::plain_terminal_text(support::decode_lossy(bytes)));
}

// gh's error output as the error text, blotted. When it wrote nothing there, what ended how, and,
// where `show_output` allows (never for the token query, whose output is the token), the tail of
// its standard output.
std::string gh_error(const support::RunResult& result, std::string_view what,
                     std::string_view secret = {}, bool show_output = true) {
  // The test for empty follows the cleaning: error output of nothing but blanks or escapes counts
  // as silence.
  std::string text = plain_text(result.err);
  if (text.empty()) {
    // A fresh result holding just the name and the outcome. The raw output is not copied, so
    // describe() can quote only what is put into err here.
    support::RunResult told{.program = std::string(what), .outcome = result.outcome};
    // Blotted before the tail is cut, so no cut-off piece of a token is left to show.
    if (show_output) told.err = blot_tokens(plain_text(result.out), secret);
    text = support::decode_lossy(told.describe());
  }
  // Both branches end here; for gh's own error output this is the only blotting.
  return blot_tokens(text, secret);
}

// The division drops the fraction: 30'000 ms reads as 30 seconds, 1'500 ms would read as 1.
std::string time_out_text(std::chrono::milliseconds limit) {
  return "gh did not finish within " + std::to_string(limit.count() / 1000) + " seconds";
}

}  // namespace

std::vector<support::EnvChange> plain_output_env() {
  return {
      {.name = "NO_COLOR", .value = "1"},
      {.name = "CLICOLOR_FORCE", .value = std::nullopt},
      {.name = "GH_FORCE_TTY", .value = std::nullopt},
  };
}

support::SpawnOptions gh_command(const std::filesystem::path& config_dir, std::string_view host) {
  support::SpawnOptions options;
  options.program = "gh";
  options.env = {
      {.name = "GH_TOKEN", .value = std::nullopt},
      {.name = "GITHUB_TOKEN", .value = std::nullopt},
      {.name = "GH_ENTERPRISE_TOKEN", .value = std::nullopt},
      {.name = "GITHUB_ENTERPRISE_TOKEN", .value = std::nullopt},
      {.name = "GH_CONFIG_DIR", .value = config_dir.string()},
      {.name = "GH_HOST", .value = std::string(host)},
      {.name = "GH_PROMPT_DISABLED", .value = "1"},
      {.name = "GH_NO_UPDATE_NOTIFIER", .value = "1"},
  };
  std::ranges::move(plain_output_env(), std::back_inserter(options.env));
  // A gh that tries to read input meets its end at once instead of waiting. login_with_token
  // replaces this mode, since it has a token to write.
  options.stdin_mode = support::Stdio::Null;
  options.stdout_mode = support::Stdio::Pipe;
  options.stderr_mode = support::Stdio::Pipe;
  return options;
}

support::Result<std::string> fetch_token(const std::filesystem::path& config_dir,
                                         std::string_view host, const std::atomic<bool>* cancel) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth", "token", "--hostname", std::string(host)};
  support::RunResult result = support::run(options, kGhLimit, {}, cancel);
  if (auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail(start_failure(*failed));
  }
  // The flag itself is read, not the outcome, so a cancel that arrives just after gh finished
  // still discards the token. It stands before the later tests because a gh ended by the cancel
  // would otherwise be reported as a failure.
  if (cancel != nullptr && cancel->load()) return support::fail(std::string(kSignInCancelled));
  if (std::holds_alternative<support::TimedOut>(result.outcome)) {
    return support::fail(time_out_text(kGhLimit));
  }
  if (!result.ok()) return support::fail(gh_error(result, "gh auth token", {}, false));
  // Takes off the line feed after the token; output of blanks alone becomes empty and is refused
  // below.
  std::string token = trimmed(result.out);
  if (token.empty()) return support::fail("gh returned an empty token");
  return token;
}

support::Status login_with_token(const std::filesystem::path& config_dir, std::string_view host,
                                 std::string_view token, std::chrono::milliseconds limit,
                                 const std::atomic<bool>* cancel) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth",           "login", "--hostname",  std::string(host),
                  "--git-protocol", "https", "--with-token"};
  options.stdin_mode = support::Stdio::Pipe;
  // The same trimmed text is written to gh and later passed as the secret to blot, so the two
  // cannot differ.
  std::string bare = std::string(support::trim(support::decode_lossy(token)));
  // The token travels through the pipe and stays out of the argument list, which other processes
  // may be able to read.
  support::RunResult result = support::run(options, limit, bare + "\n", cancel);
  if (auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail(start_failure(*failed));
  }
  if (cancel != nullptr && cancel->load()) return support::fail(std::string(kSignInCancelled));
  if (std::holds_alternative<support::TimedOut>(result.outcome)) {
    return support::fail(time_out_text(limit) + "; is " + std::string(host) + " reachable?");
  }
  // With the secret given, a token of no known shape is hidden too if gh echoes it.
  if (!result.ok()) return support::fail(gh_error(result, "gh auth login", bare));
  return {};
}

// Blocks for up to kGhLimit and takes no cancel flag; even a gh that could not be started goes
// unreported.
void logout(const std::filesystem::path& config_dir, std::string_view host) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth", "logout", "--hostname", std::string(host)};
  (void)support::run(options, kGhLimit);
}

std::optional<std::string> extract_gh_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Blotted whole before a word is taken, so a token the line break cuts is still seen whole.
  const std::string plain = blot_tokens(support::plain_terminal_text(support::decode_lossy(text)));
  // Without a line break find gives npos, and substr then takes the whole text.
  std::string_view line = std::string_view(plain).substr(0, plain.find('\n'));
  auto words = support::split_whitespace(line);
  // "gh version 1.2.3" has three words and gives "1.2.3"; a line with fewer gives nullopt.
  if (words.size() < 3) return std::nullopt;
  return std::string(words[2]);
}

}  // namespace github::auth
