/*
 * Gathers PATH, the login shell's answer and HOME into `PathSources`, merges them into one list
 * and writes it back to the environment. The order of the merge is the order of lookup: folders
 * the process already had win over the shell's, and the fixed tool folders come last. A source
 * that is missing adds nothing and stops nothing.
 */
#include "app/path_repair.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "support/process/process.h"
#include "support/unicode.h"

namespace path {
namespace {

// Keeps empty pieces: "a::b" gives "a", "" and "b". `repaired_path` drops them when joining.
void append_pieces(std::vector<std::string>& list, std::string_view text) {
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    list.emplace_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return;
    start = colon + 1;
  }
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !support::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string repaired_path(const PathSources& sources) {
  std::vector<std::string> list;
  if (sources.current) append_pieces(list, *sources.current);
  if (sources.shell_output) {
    const std::string decoded = support::decode_lossy(*sources.shell_output);
    // Whitespace around the output would otherwise become part of the first or last folder's name.
    const std::string_view trimmed = support::trim(decoded);
    if (!trimmed.empty()) append_pieces(list, trimmed);
  }
  if (sources.home) {
    const std::string& home = *sources.home;
    const std::string sep = home.empty() || home.back() == '/' ? "" : "/";
    for (const char* sub : {".opencode/bin", ".local/bin", ".bun/bin"}) list.push_back(home + sep + sub);
  }
  list.emplace_back("/opt/homebrew/bin");
  list.emplace_back("/usr/local/bin");

  std::string joined;
  std::unordered_set<std::string> seen;
  for (const auto& entry : list) {
    // An empty entry in PATH means the current folder, so it is left out. The first occurrence
    // keeps its place: "/a:/b" followed by "/b:/c" gives "/a:/b:/c". The comparison is by text, so
    // "/a" and "/a/" both stay.
    if (entry.empty() || !seen.insert(entry).second) continue;
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

std::string login_shell() {
  if (auto shell = env_text("SHELL"); shell && !shell->empty()) return *shell;
  // The passwd entry belongs to the C library and may be overwritten by a later call; the return
  // copies the shell's name out.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_shell != nullptr &&
                                                  pw->pw_shell[0] != '\0' &&
                                                  support::is_valid_utf8(pw->pw_shell))
    return pw->pw_shell;
  return "/bin/sh";
}

std::optional<std::string> ask_login_shell(const std::string& shell,
                                           std::chrono::milliseconds limit) {
  support::SpawnOptions options{
      .program = shell,
      .args = {"-ilc", "printf '%s' \"$PATH\""},
  };
  // An interactive shell takes over the terminal's foreground group for job
  // control; in a group of its own it would be stopped by the terminal.
  options.own_process_group = false;
  support::RunResult result = support::run(options, limit);
  // No answer is not an error for `fix_path`: the repair goes on with the other sources.
  if (!result.ok()) return std::nullopt;
  return std::move(result.out);
}

void fix_path() {
  PathSources sources{.current = env_text("PATH")};
  sources.shell_output = ask_login_shell(login_shell());
  // HOME is decoded with replacements, whereas a PATH that is not UTF-8 is left out by `env_text`.
  if (const char* home = std::getenv("HOME")) sources.home = support::decode_lossy(home);
  ::setenv("PATH", repaired_path(sources).c_str(), 1);
}

}  // namespace path
