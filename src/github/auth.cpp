#include "github/auth.h"

#include "support/unicode.h"

namespace github::auth {
namespace {

std::string trimmed(std::string_view bytes) {
  return std::string(support::trim(support::decode_lossy(bytes)));
}

std::string start_failure(const support::FailedToStart& failed) {
  return "gh failed to run (is it installed?): " + failed.error;
}

// gh's error output as the error text; a secret it may have echoed is blotted out.
std::string gh_error(const support::RunResult& result, std::string_view secret = {}) {
  std::string text = trimmed(result.err);
  if (!secret.empty()) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

std::string time_out_text(std::chrono::milliseconds limit) {
  return "gh did not finish within " + std::to_string(limit.count() / 1000) + " seconds";
}

}  // namespace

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
  options.stdin_mode = support::Stdio::Null;
  options.stdout_mode = support::Stdio::Pipe;
  options.stderr_mode = support::Stdio::Pipe;
  return options;
}

support::Result<std::string> fetch_token(const std::filesystem::path& config_dir,
                                         std::string_view host) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth", "token", "--hostname", std::string(host)};
  support::RunResult result = support::run(options, kGhLimit);
  if (auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail(start_failure(*failed));
  }
  if (std::holds_alternative<support::TimedOut>(result.outcome)) {
    return support::fail(time_out_text(kGhLimit));
  }
  if (!result.ok()) return support::fail(gh_error(result));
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
  std::string bare = std::string(support::trim(support::decode_lossy(token)));
  support::RunResult result = support::run(options, limit, bare + "\n", cancel);
  if (auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail(start_failure(*failed));
  }
  if (cancel != nullptr && cancel->load()) return support::fail(std::string(kSignInCancelled));
  if (std::holds_alternative<support::TimedOut>(result.outcome)) {
    return support::fail(time_out_text(limit) + "; is " + std::string(host) + " reachable?");
  }
  if (!result.ok()) return support::fail(gh_error(result, bare));
  return {};
}

void logout(const std::filesystem::path& config_dir, std::string_view host) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth", "logout", "--hostname", std::string(host)};
  (void)support::run(options, kGhLimit);
}

std::optional<std::string> extract_gh_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (text.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  std::string decoded = support::decode_lossy(line);
  auto words = support::split_whitespace(decoded);
  if (words.size() < 3) return std::nullopt;
  return std::string(words[2]);
}

}  // namespace github::auth
