/*
 * Turns free text into names that git or the file system can take. sanitize_branch splits a title
 * at its slashes, cleans each piece with sanitize_segment and joins what is left.
 * plain_branch_name then decides whether such a name can stand as a short branch name, and answers
 * with an empty string when it cannot.
 */
#include "project/branch_name.h"

#include <vector>

#include "support/unicode.h"

namespace project {
namespace {

constexpr size_t kMaxBranchLength = 60;

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

void trim_trailing(std::string& text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.pop_back();
}

std::string sanitize_segment(std::string_view segment) {
  std::string out;
  // A dash is written only after a kept character, so leading junk vanishes and a run of other
  // characters gives one dash: " Fix: Login!" becomes "fix-login-", and the trim below drops the
  // last dash.
  support::for_each_scalar(support::to_lower(segment), [&](char32_t c) {
    if (is_ascii_alnum(c)) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  });
  trim_trailing(out, "-");
  return out;
}

}  // namespace

std::string sanitize_branch(std::string_view title) {
  std::string joined;
  size_t start = 0;
  while (true) {
    size_t slash = title.find('/', start);
    std::string_view piece =
        title.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::string segment = sanitize_segment(piece);
    // Pieces with nothing usable are skipped along with their slash, so "a/!!/b" gives "a/b" and
    // never "a//b".
    if (!segment.empty()) {
      if (!joined.empty()) joined += '/';
      joined += segment;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Everything left is ASCII, so characters and bytes coincide.
  if (joined.size() > kMaxBranchLength) joined.resize(kMaxBranchLength);
  // The cut can fall just after a dash or a slash, so the end is trimmed once more.
  trim_trailing(joined, "-/");
  return joined;
}

std::string plain_branch_name(std::string_view name, const std::vector<std::string>& remotes) {
  while (name.starts_with("refs/heads/")) name.remove_prefix(std::string_view("refs/heads/").size());
  const std::string_view first = name.substr(0, name.find('/'));
  if (first.size() == name.size()) return std::string(name);  // one segment: nothing to mistake
  for (std::string_view space : {"refs", "heads", "tags", "remotes"}) {
    if (first == space) return {};
  }
  for (const std::string& remote : remotes) {
    // The whole first segment is compared, so with the remote "origin" the name "origin/x" is
    // refused while "origin2/x" passes.
    if (first == remote) return {};
  }
  return std::string(name);
}

std::string folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Runs are not collapsed, and different names can meet: "fix/login" and "fix-login" both give
  // "fix-login".
  support::for_each_scalar(name, [&](char32_t c) {
    if (c == U'_' || support::is_alphabetic(c) || support::is_numeric(c)) {
      support::append_utf8(out, c);
    } else {
      out += '-';
    }
  });
  return out;
}

std::string pr_branch_name(int64_t number) { return "pr-" + std::to_string(number); }

support::Status check_pr_number(int64_t number) {
  if (number > 0) return {};
  return support::fail("invalid pull request number: " + std::to_string(number));
}

std::string pr_workspace_name(std::string_view title, int64_t number) {
  if (!title.empty()) return std::string(title);
  return "PR #" + std::to_string(number);
}

}  // namespace project
