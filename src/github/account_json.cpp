// The stored form of accounts: writer and strict reader of accounts.json.
#include <array>

#include "github/account.h"
#include "support/json/reader.h"

namespace github::account {
namespace {

// The order must match the alternatives of AccountStatus: write uses the variant's index to pick a
// name, and read compares positions in this array with 0 and 2. Reordering one without the other
// would store or load the wrong status.
constexpr std::array<std::string_view, 3> kKinds = {"ok", "needs_reauth", "error"};

// A message is only allowed beside "ok" and "needs_reauth" as null.
support::Result<std::monostate> read_no_message(const support::JsonValue& v) {
  // Fails whatever the value, so a permitted null has to be settled by the optional field before
  // this reader is asked.
  return support::fail(v.invalid_type("unit"));
}

}  // namespace

// The tag is read first because it decides which fields may stand beside it; the remaining fields
// are then read by that kind's own rule. An error from either step is passed on unchanged.
support::Result<AccountStatus> StatusCodec::read(const support::JsonValue& v) const {
  auto tagged = support::read_tagged(v, "kind", "internally tagged enum AccountStatus", kKinds);
  if (!tagged) return support::fail(std::move(tagged.error()));
  if (tagged->variant == 2) {
    std::string message;
    auto ok = support::read_object(tagged->fields, "struct variant AccountStatus::Error",
                                   {support::field("message", message)});
    if (!ok) return support::fail(std::move(ok.error()));
    return StatusError{.message = std::move(message)};
  }
  // Read only to check it: the value is dropped, since neither of the two remaining statuses has a
  // place for a message.
  std::optional<std::monostate> message;
  auto ok = support::read_object(tagged->fields, "struct variant AccountStatus",
                                 {support::field("message", message, read_no_message)});
  if (!ok) return support::fail(std::move(ok.error()));
  if (tagged->variant == 0) return StatusOk{};
  return StatusNeedsReauth{};
}

support::Json StatusCodec::write(const AccountStatus& status) const {
  support::Json j = support::Json::object();
  // index() is 0 for StatusOk, 1 for StatusNeedsReauth and 2 for StatusError, so a StatusError is
  // stored with kind "error".
  j["kind"] = kKinds[status.index()];
  if (const auto* error = std::get_if<StatusError>(&status)) j["message"] = error->message;
  return j;
}

std::string accounts_to_file_text(const std::vector<Account>& accounts) {
  return support::to_pretty(to_json(accounts));
}

support::Result<std::vector<Account>> parse_accounts_file(std::string_view text) {
  return support::read_list_file<Account>(text);
}

support::Result<std::vector<Account>> parse_accounts_file(std::string_view text,
                                                          std::vector<std::string>& left_out) {
  // "account" is the word that names an entry in left_out.
  return support::read_list_file<Account>(text, "account", left_out);
}

}  // namespace github::account
