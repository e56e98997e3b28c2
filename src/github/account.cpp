/*
 * Turns a remote URL into host, owner and name, picks the account that serves it and derives API
 * addresses. parse_remote separates the host according to the URL's form, and finish splits the
 * path the same way for all forms. Parsed names keep their case, so match_account and api_base_for
 * compare with ASCII case ignored.
 */
#include "github/account.h"

#include <algorithm>

#include "support/unicode.h"

namespace github::account {
namespace {

// Folds only A to Z, whatever the locale; other bytes must match exactly, and different lengths
// never match.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// Outer slashes go first, so that ".git" is found at the end of "/owner/name.git/". Empty pieces
// are skipped and those after the second ignored: "owner//name/x" gives owner and name. Fewer than
// two pieces or an empty host gives none.
std::optional<RepoRef> finish(std::string host, std::string_view path, bool is_ssh) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() < 2 || host.empty()) return std::nullopt;
  return RepoRef{.host = std::move(host),
                 .owner = std::string(pieces[0]),
                 .name = std::string(pieces[1]),
                 .is_ssh = is_ssh};
}

}  // namespace

std::optional<RepoRef> parse_remote(std::string_view raw) {
  // The views below point into this string; finish copies what it keeps before the string is
  // destroyed.
  std::string decoded = support::decode_lossy(raw);
  std::string_view url = support::trim(decoded);
  if (url.size() < 4) return std::nullopt;
  if (url.starts_with("git@")) {
    std::string_view rest = url.substr(4);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return finish(std::string(rest.substr(0, colon)), rest.substr(colon + 1), true);
  }
  if (url.size() < 6) return std::nullopt;
  std::string_view rest;
  bool is_ssh = false;
  if (url.starts_with("ssh://")) {
    rest = url.substr(6);
    is_ssh = true;
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  if (size_t at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  // Drops a port: "host:8443" becomes "host". Without a colon, find gives npos and substr keeps
  // the whole authority.
  std::string_view host = authority.substr(0, authority.find(':'));
  return finish(std::string(host), rest.substr(slash + 1), is_ssh);
}

// The host narrows the list first, then ownership by login or organisation decides. Exactly one
// owner wins, even among several accounts on the host.
std::expected<Account, MatchError> match_account(const std::vector<Account>& accounts,
                                                 const RepoRef& repo) {
  std::vector<const Account*> candidates;
  for (const Account& a : accounts) {
    if (ascii_iequal(a.host, repo.host)) candidates.push_back(&a);
  }
  if (candidates.empty()) return std::unexpected(MatchError{NoAccount{.host = repo.host}});
  std::vector<const Account*> owners;
  for (const Account* a : candidates) {
    bool owns = ascii_iequal(a->login, repo.owner) ||
                std::ranges::any_of(
                    a->orgs, [&](const std::string& o) { return ascii_iequal(o, repo.owner); });
    if (owns) owners.push_back(a);
  }
  if (owners.size() == 1) return *owners.front();
  // A lone account on the host serves repositories of owners it does not list. With two accounts
  // and no owner, or two owners, the choice is ambiguous.
  if (owners.empty() && candidates.size() == 1) return *candidates.front();
  return std::unexpected(MatchError{Ambiguous{}});
}

std::string api_base_for(std::string_view host) {
  if (ascii_iequal(host, kPublicHost)) return std::string(kPublicApiBase);
  return "https://" + std::string(host) + "/api/v3";
}

std::string graphql_url_for(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  if (api_base.ends_with("/api/v3")) {
    api_base.remove_suffix(3);
    return std::string(api_base) + "/graphql";
  }
  return std::string(api_base) + "/graphql";
}

std::string redact_remote_url(std::string_view url) {
  size_t scheme = url.find("://");
  // The git@HOST:OWNER/NAME form has no "://" and is returned unchanged, user name included.
  if (scheme == std::string_view::npos) return std::string(url);
  size_t authority_start = scheme + 3;
  size_t authority_end = url.find('/', authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  // The last '@' before the path ends the user part, so an '@' inside a password does not leave
  // its tail in the result.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(authority.substr(at + 1)) +
         std::string(url.substr(authority_end));
}

}  // namespace github::account
