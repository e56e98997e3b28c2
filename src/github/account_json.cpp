// The stored form of accounts: writer and strict reader of accounts.json.
#include <array>

#include "github/account.h"
#include "support/json/reader.h"

namespace github::account {
namespace {

constexpr std::array<std::string_view, 3> kKinds = {"ok", "needs_reauth", "error"};

// A message is only allowed beside "ok" and "needs_reauth" as null.
support::Result<std::monostate> read_no_message(const support::JsonValue& v) {
  return support::fail(v.invalid_type("unit"));
}

support::Result<AccountStatus> read_status(const support::JsonValue& v) {
  auto tagged = support::read_tagged(v, "kind", "internally tagged enum AccountStatus", kKinds);
  if (!tagged) return support::fail(std::move(tagged.error()));
  if (tagged->variant == 2) {
    std::string message;
    auto ok = support::read_object(tagged->fields, "struct variant AccountStatus::Error",
                                   {support::field("message", message)});
    if (!ok) return support::fail(std::move(ok.error()));
    return StatusError{.message = std::move(message)};
  }
  std::optional<std::monostate> message;
  auto ok = support::read_object(tagged->fields, "struct variant AccountStatus",
                                 {support::field("message", message, read_no_message)});
  if (!ok) return support::fail(std::move(ok.error()));
  if (tagged->variant == 0) return StatusOk{};
  return StatusNeedsReauth{};
}

support::Result<Account> read_account(const support::JsonValue& v) {
  Account a;
  auto ok = support::read_object(v, "struct Account",
                                 {
                                     support::field("id", a.id),
                                     support::field("host", a.host),
                                     support::field("api_base", a.api_base),
                                     support::field("login", a.login),
                                     support::field("name", a.name),
                                     support::field("avatar_url", a.avatar_url),
                                     support::field("orgs", a.orgs),
                                     support::field("config_dir", a.config_dir),
                                     support::field("status", a.status, read_status).or_default(),
                                 });
  if (!ok) return support::fail(std::move(ok.error()));
  return a;
}

support::Json optional_text(const std::optional<std::string>& value) {
  return value ? support::Json(*value) : support::Json(nullptr);
}

}  // namespace

support::Json status_to_json(const AccountStatus& status) {
  support::Json j = support::Json::object();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, StatusOk>) {
          j["kind"] = "ok";
        } else if constexpr (std::is_same_v<S, StatusNeedsReauth>) {
          j["kind"] = "needs_reauth";
        } else {
          j["kind"] = "error";
          j["message"] = s.message;
        }
      },
      status);
  return j;
}

support::Json account_to_json(const Account& a) {
  support::Json j = support::Json::object();
  j["id"] = a.id;
  j["host"] = a.host;
  j["api_base"] = a.api_base;
  j["login"] = a.login;
  j["name"] = optional_text(a.name);
  j["avatar_url"] = optional_text(a.avatar_url);
  j["orgs"] = a.orgs;
  j["config_dir"] = a.config_dir;
  j["status"] = status_to_json(a.status);
  return j;
}

std::string accounts_to_file_text(const std::vector<Account>& accounts) {
  support::Json array = support::Json::array();
  for (const Account& a : accounts) array.push_back(account_to_json(a));
  return support::to_pretty(array);
}

support::Result<std::vector<Account>> parse_accounts_file(std::string_view text) {
  return support::read_json(
      text, [](const support::JsonValue& root) { return root.read_array<Account>(read_account); });
}

support::Result<std::vector<Account>> parse_accounts_file(std::string_view text,
                                                          std::vector<std::string>& left_out) {
  return support::read_json(text, [&left_out](const support::JsonValue& root) {
    return root.read_each_readable<Account>("account", read_account, left_out);
  });
}

}  // namespace github::account
