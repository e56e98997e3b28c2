#include "github/auth.h"

#include <algorithm>

#include "support/unicode.h"

namespace github::auth {
namespace {

std::string trimmed(std::string_view bytes) {
  return std::string(support::trim(support::decode_lossy(bytes)));
}

std::string start_failure(const support::FailedToStart& failed) {
  return "gh failed to run (is it installed?): " + failed.error;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool alnum(char c) { return token_char(c) && c != '_'; }

// Where a GitHub token starts in a word (a run of letters, digits and '_'): at one of the
// prefixed kinds' prefixes followed by anything at all, since a token cut short or of a length
// GitHub has not used yet is a secret all the same; at the word's start or after anything but a
// small letter, so a token glued to the digits of an escape ("%20ghp_...") is found while a word
// that merely contains the letters ("sighs_") is not. The 40 hexadecimal digits of the oldest
// kind are a whole word. npos when the word holds none.
size_t token_start(std::string_view word) {
  size_t first = std::string_view::npos;
  for (std::string_view prefix : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"}) {
    for (size_t at = word.find(prefix); at != std::string_view::npos && at < first;
         at = word.find(prefix, at + 1)) {
      const bool starts = at == 0 || !(word[at - 1] >= 'a' && word[at - 1] <= 'z');
      const size_t after = at + prefix.size();
      if (starts && after < word.size() && alnum(word[after])) {
        first = at;
        break;
      }
    }
  }
  if (first == std::string_view::npos && word.size() == 40 && std::ranges::all_of(word, hex_digit))
    first = 0;
  return first;
}

// gh's error output as the error text, blotted. When it wrote nothing there, what ended how, and,
// where `show_output` allows (never for the token query, whose output is the token), the tail of
// its standard output.
std::string gh_error(const support::RunResult& result, std::string_view what,
                     std::string_view secret = {}, bool show_output = true) {
  std::string text = trimmed(result.err);
  if (text.empty()) {
    support::RunResult told{.program = std::string(what), .outcome = result.outcome};
    // Blotted before the tail is cut, so no cut-off piece of a token is left to show.
    if (show_output) told.err = blot_tokens(support::decode_lossy(result.out), secret);
    text = support::decode_lossy(told.describe());
  }
  return blot_tokens(std::move(text), secret);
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
                                         std::string_view host, const std::atomic<bool>* cancel) {
  support::SpawnOptions options = gh_command(config_dir, host);
  options.args = {"auth", "token", "--hostname", std::string(host)};
  support::RunResult result = support::run(options, kGhLimit, {}, cancel);
  if (auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail(start_failure(*failed));
  }
  if (cancel != nullptr && cancel->load()) return support::fail(std::string(kSignInCancelled));
  if (std::holds_alternative<support::TimedOut>(result.outcome)) {
    return support::fail(time_out_text(kGhLimit));
  }
  if (!result.ok()) return support::fail(gh_error(result, "gh auth token", {}, false));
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
  if (!result.ok()) return support::fail(gh_error(result, "gh auth login", bare));
  return {};
}

std::string blot_tokens(std::string text, std::string_view secret) {
  if (!secret.empty()) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!token_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && token_char(text[end])) ++end;
    const std::string_view word = std::string_view(text).substr(i, end - i);
    const size_t token = token_start(word);
    if (token == std::string_view::npos) {
      out += word;
    } else {
      out += word.substr(0, token);
      out += "***";
    }
    i = end;
  }
  return out;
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
  return blot_tokens(std::string(words[2]));
}

}  // namespace github::auth
