// GitHub accounts as the core keeps them, and the pure rules that tie a git remote to one of
// them: parsing a remote URL, choosing the account for a repository, the API base of a host.
//
// Everything here is a plain value or a pure function, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/json/json.h"
#include "support/json/reader.h"
#include "support/json/record.h"
#include "support/result.h"

namespace github::account {

inline constexpr std::string_view kPublicHost = "github.com";
inline constexpr std::string_view kPublicApiBase = "https://api.github.com";

struct StatusOk {
  bool operator==(const StatusOk&) const = default;
};
struct StatusNeedsReauth {
  bool operator==(const StatusNeedsReauth&) const = default;
};
struct StatusError {
  std::string message;
  bool operator==(const StatusError&) const = default;
};
using AccountStatus = std::variant<StatusOk, StatusNeedsReauth, StatusError>;

struct Account {
  std::string id;  // "{host}/{login}"
  std::string host;
  std::string api_base;
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::vector<std::string> orgs;  // lower-case login first, then the organisations
  std::string config_dir;         // this account's own gh configuration folder
  AccountStatus status = StatusOk{};

  bool is_ok() const { return std::holds_alternative<StatusOk>(status); }
  bool operator==(const Account&) const = default;
};

// The status as accounts.json keeps it: {"kind": "ok"}, {"kind": "needs_reauth"} or
// {"kind": "error", "message": "..."}; read, "ok" and "needs_reauth" allow "message" only as null.
struct StatusCodec {
  support::Json write(const AccountStatus& status) const;
  support::Result<AccountStatus> read(const support::JsonValue& v) const;
};

// accounts.json's record; an account stored without a status is ok.
constexpr auto json_fields(std::type_identity<Account>) {
  return support::record<Account>("struct Account")
      .member("id", &Account::id)
      .member("host", &Account::host)
      .member("api_base", &Account::api_base)
      .member("login", &Account::login)
      .member("name", &Account::name)
      .member("avatar_url", &Account::avatar_url)
      .member("orgs", &Account::orgs)
      .member("config_dir", &Account::config_dir)
      .defaulted("status", &Account::status, StatusCodec{});
}

using support::to_json;

// A parsed remote. Nothing is case-folded.
struct RepoRef {
  std::string host;
  std::string owner;
  std::string name;
  bool is_ssh = false;
  bool operator==(const RepoRef&) const = default;
};

struct NoAccount {
  std::string host;
};
struct Ambiguous {};
using MatchError = std::variant<NoAccount, Ambiguous>;

// Accepts git@HOST:OWNER/NAME, ssh://, https:// and http:// remotes; anything else is none.
std::optional<RepoRef> parse_remote(std::string_view url);

// The account that serves `repo`, chosen among `accounts` in their order.
std::expected<Account, MatchError> match_account(const std::vector<Account>& accounts,
                                                 const RepoRef& repo);

// REST base of a host: the public API for github.com, "https://{host}/api/v3" otherwise.
std::string api_base_for(std::string_view host);

// GraphQL endpoint for an API base. Enterprise servers serve GraphQL at /api/graphql beside
// /api/v3; any other base (the public API, a test server) takes "/graphql" under it.
std::string graphql_url_for(std::string_view api_base);

// The URL with any "user[:password]@" before the host removed, for messages and logs.
std::string redact_remote_url(std::string_view url);

// The accounts file: the accounts in the stored key order, pretty.
std::string accounts_to_file_text(const std::vector<Account>& accounts);

// Reads the accounts file under its strict rules; the error is the reader's sentence.
support::Result<std::vector<Account>> parse_accounts_file(std::string_view text);
// As the strict reader, except that an account that is whole JSON but no account (a status of an
// unknown kind, a missing login) is left out alone and told in `left_out` as "account 2 (<why>)".
support::Result<std::vector<Account>> parse_accounts_file(std::string_view text,
                                                          std::vector<std::string>& left_out);

}  // namespace github::account
