// Versions as semantic versions (MAJOR.MINOR.PATCH, an optional "-pre.release" and ignored
// "+build" metadata), ordered by the semantic versioning precedence rules: the updater offers and
// installs only what compares strictly greater than the running version, and the tool probe tells
// an agent older than the one the app is tested with.
//
// Pure functions; callable from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // Dot-separated identifiers after "-"; empty for a release.
  std::vector<std::string> prerelease;
};

// None when `text` is not a semantic version (a leading "v", missing parts,
// leading zeros or empty identifiers are all refused).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release;
// pre-release identifiers compare numerically when both are numbers, else as
// ASCII, and a longer list wins a tie.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace support
