// The content-security policy every page and answer of the bridge carries: everything from the
// app's own origin, scripts only from there and the inline theme script's hash, the bridge as
// the one connection, no plugins, no framing. Images may also be data: and blob: URLs and the
// avatars of GitHub and of each signed-in GitHub Enterprise host, and come from no other remote
// host (the agent's markdown keeps its own, narrower rule in the page: data: images only).
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view kGithubAvatarOrigin = "https://avatars.githubusercontent.com";

// The image sources the accounts' hosts add: for an enterprise host H, "https://H" (avatars under
// /avatars there) and, for a host name, "https://avatars.H" (its avatars with subdomain
// isolation). github.com adds nothing (kGithubAvatarOrigin is always allowed), and a host that is
// not a plain host name or IPv4 address with an optional port is left out: its text would become
// part of the policy. In the order of the hosts, each source once.
std::vector<std::string> avatar_sources(std::span<const std::string> account_hosts);

// The policy for a bridge on `port` with those accounts signed in.
std::string content_security_policy(uint16_t port, std::span<const std::string> account_hosts);

}  // namespace bridge
