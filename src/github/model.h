// Records the GitHub service hands to the page and to the commands, with their JSON forms.
//
// Plain values; every function here is pure and callable from any thread. Key order in JSON is
// the declaration order, and every key is always written (an absent optional as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "github/account.h"
#include "support/json/json.h"
#include "support/result.h"

namespace github::model {

// An account as the page sees it; the API base and the gh folder never reach the page.
struct AccountView {
  std::string id;
  std::string host;
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::vector<std::string> orgs;
  bool active = false;
  std::optional<std::string> status;  // null when ok, else "Sign-in required" or the message

  bool operator==(const AccountView&) const = default;
};

AccountView view_of(const account::Account& account);
void to_json(support::Json& j, const AccountView& view);

enum class ReviewReason { ReviewRequested, Assigned };

struct ReviewItem {
  std::string id;  // "{repo}#{number}"
  std::string account_id;
  std::string repo;
  int64_t number = 0;
  std::string title;
  std::string url;
  std::string author;
  std::optional<std::string> author_avatar;
  ReviewReason reason = ReviewReason::ReviewRequested;
  std::string head_ref;
  std::string rollup = "none";
  bool is_draft = false;
  std::string updated_at;
  std::optional<std::string> project_id;

  bool operator==(const ReviewItem&) const = default;
};

void to_json(support::Json& j, const ReviewItem& item);

// The cached inbox as a pretty-printed array ("[]" when empty), no final line feed.
std::string inbox_to_file_text(const std::vector<ReviewItem>& items);
// Reads inbox.json under its strict rules; any fault rejects the whole file.
support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text);
// As the strict reader, except that an item that is whole JSON but no review item is left out
// alone and told in `left_out` as "pull request 2 (<why>)".
support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text,
                                                          std::vector<std::string>& left_out);

// One open pull request of a project.
struct PrSummary {
  int64_t number = 0;
  std::string title;
  std::string url;
  std::string author;
  std::optional<std::string> author_avatar;
  std::string repo;
  std::string head_ref;
  std::string base_ref = "main";
  bool is_fork = false;
  bool is_draft = false;
  std::string updated_at;
  std::string bucket;  // "mine", "review_requested" or "assigned"

  bool operator==(const PrSummary&) const = default;
};

void to_json(support::Json& j, const PrSummary& summary);

// Payload of `github:login`, the course of one device sign-in.
struct LoginEvent {
  std::string login_id;
  std::string phase;  // "starting", "awaitingCode", "polling", "success", "failed"
  std::optional<std::string> code;
  std::optional<std::string> url;
  std::optional<AccountView> account;
  std::optional<std::string> error;

  static LoginEvent make(std::string login_id, std::string phase) {
    return LoginEvent{.login_id = std::move(login_id),
                      .phase = std::move(phase),
                      .code = std::nullopt,
                      .url = std::nullopt,
                      .account = std::nullopt,
                      .error = std::nullopt};
  }
};

void to_json(support::Json& j, const LoginEvent& event);

}  // namespace github::model
