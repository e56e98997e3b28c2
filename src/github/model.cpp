/*
 * Converts a stored account into the record handed to the page, and the cached inbox into file
 * text and back. The JSON side holds no key names: it works from the field lists declared beside
 * the records, so a new key is added there.
 */
#include "github/model.h"

#include "support/json/reader.h"

namespace github::model {

AccountView view_of(const account::Account& account) {
  std::optional<std::string> status = std::visit(
      [](const auto& s) -> std::optional<std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, account::StatusOk>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, account::StatusNeedsReauth>) {
          return "Sign-in required";
        } else {
          // Catches each remaining status type, so one added to the variant compiles only if it
          // has a `message` that fits.
          return s.message;
        }
      },
      account.status);
  // `active` comes from is_ok() and the text from the visit above, so both must agree on which
  // status counts as ok.
  return AccountView{.id = account.id,
                     .host = account.host,
                     .login = account.login,
                     .name = account.name,
                     .avatar_url = account.avatar_url,
                     .orgs = account.orgs,
                     .active = account.is_ok(),
                     .status = std::move(status)};
}

std::string inbox_to_file_text(const std::vector<ReviewItem>& items) {
  return support::to_pretty(to_json(items));
}

support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text) {
  return support::read_list_file<ReviewItem>(text);
}

support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text,
                                                          std::vector<std::string>& left_out) {
  return support::read_list_file<ReviewItem>(text, "pull request", left_out);
}

}  // namespace github::model
