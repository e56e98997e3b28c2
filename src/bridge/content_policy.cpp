/*
 * Turns the signed-in accounts' hosts into image sources and joins them with the embedded scripts'
 * hashes and the bridge's port into one policy string. A host is lowercased and checked before it
 * is appended, because a space or semicolon inside it would start another source or directive.
 */
#include "bridge/content_policy.h"

#include <fmt/format.h>

#include <algorithm>

#include "shell/assets.h"
#include "support/unicode.h"

namespace bridge {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "name" or "name:port": labels of letters, digits and hyphens joined by dots, and at most five
// port digits.
bool plain_host(std::string_view host) {
  // Without a colon substr(0, npos) keeps the whole text. A second colon ends up in the port and
  // fails the digit test, so "a:1:2" is refused.
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_digit)) return false;
  }
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.front() == '-')
    return false;
  if (name.find("..") != std::string_view::npos) return false;
  // Capitals fail here, so callers must lowercase the host first.
  return std::ranges::all_of(
      name, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '.'; });
}

bool ipv4_name(std::string_view host) {
  const std::string_view name = host.substr(0, host.find(':'));
  return std::ranges::all_of(name, [](char c) { return is_digit(c) || c == '.'; });
}

}  // namespace

std::vector<std::string> avatar_sources(std::span<const std::string> account_hosts) {
  std::vector<std::string> sources;
  auto add = [&](std::string source) {
    if (std::ranges::find(sources, source) == sources.end()) sources.push_back(std::move(source));
  };
  for (const std::string& given : account_hosts) {
    const std::string host = support::ascii_lower(given);
    if (!plain_host(host) || host == "github.com") continue;
    add("https://" + host);
    if (!ipv4_name(host)) add("https://avatars." + host);
  }
  return sources;
}

std::string content_security_policy(uint16_t port, std::span<const std::string> account_hosts) {
  std::string scripts = "'self'";
  for (auto hash : shell::embedded_script_hashes()) scripts += fmt::format(" {}", hash);
  std::string images = fmt::format("'self' data: blob: {}", kGithubAvatarOrigin);
  for (const std::string& source : avatar_sources(account_hosts)) images += " " + source;
  // The bridge needs an entry of its own in connect-src because ws: is another scheme than the
  // page's http:.
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src {}; "
      "font-src 'self'; connect-src 'self' ws://127.0.0.1:{}; object-src 'none'; "
      "frame-ancestors 'none'",
      scripts, images, port);
}

}  // namespace bridge
