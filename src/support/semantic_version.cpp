/*
 * Parses a version text into three numbers and a list of prerelease identifiers, and orders two
 * such values by precedence. Parsing peels the text from the right: build metadata, then the
 * prerelease, then the three-part core. The comparison relies on the parser having refused leading
 * zeros in numeric identifiers.
 */
#include "support/semantic_version.h"

#include <charconv>

namespace support {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "0" passes but "01" does not, and a value too large for 64 bits gives none.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and the callers' checks refuse the empty
// one.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build metadata is cut first because it may hold a dash: "1.0.0+a-b" has no prerelease.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion version{.major = *major, .minor = *minor, .patch = *patch, .prerelease = {}};
  // The flag tells "1.0.0-", refused for its empty identifier, from a plain "1.0.0".
  if (has_pre) {
    for (auto part : split_dots(pre)) {
      if (!identifier_chars(part)) return std::nullopt;
      if (all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
      version.prerelease.emplace_back(part);
    }
  }
  return version;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // False orders before true, so the version that has a prerelease is the lower one: 1.0.0-rc <
  // 1.0.0.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() <=> b.prerelease.empty();
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    // Digits stay text, so identifiers beyond 64 bits still compare: "9" is below "10" by its
    // length.
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    if (x_num && y_num) {
      // Equal-length digit strings without leading zeros order like their numbers.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the shorter list is lower: 1.0.0-a < 1.0.0-a.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace support
