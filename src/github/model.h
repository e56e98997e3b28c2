// Records the GitHub service hands to the page and to the commands, with their JSON forms.
//
// Plain values; every function here is pure and callable from any thread. Key order in JSON is
// the declaration order, and every key is always written (an absent optional as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "git/pr_status.h"
#include "github/account.h"
#include "support/json/json.h"
#include "support/json/record.h"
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

constexpr auto json_fields(std::type_identity<AccountView>) {
  return support::record<AccountView>("struct AccountView")
      .member("id", &AccountView::id)
      .member("host", &AccountView::host)
      .member("login", &AccountView::login)
      .member("name", &AccountView::name)
      .member("avatarUrl", &AccountView::avatar_url)
      .member("orgs", &AccountView::orgs)
      .member("active", &AccountView::active)
      .member("status", &AccountView::status);
}

AccountView view_of(const account::Account& account);

enum class ReviewReason { ReviewRequested, Assigned };

constexpr auto json_vocabulary(ReviewReason) {
  return support::vocabulary<ReviewReason>("review_requested", "assigned");
}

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
  git::Rollup rollup = git::Rollup::None;
  bool is_draft = false;
  std::string updated_at;
  std::optional<std::string> project_id;

  bool operator==(const ReviewItem&) const = default;
};

// inbox.json's record, and the page's.
constexpr auto json_fields(std::type_identity<ReviewItem>) {
  return support::record<ReviewItem>("struct ReviewItem")
      .member("id", &ReviewItem::id)
      .member("accountId", &ReviewItem::account_id)
      .member("repo", &ReviewItem::repo)
      .member("number", &ReviewItem::number)
      .member("title", &ReviewItem::title)
      .member("url", &ReviewItem::url)
      .member("author", &ReviewItem::author)
      .member("authorAvatar", &ReviewItem::author_avatar)
      .member("reason", &ReviewItem::reason)
      .member("headRef", &ReviewItem::head_ref)
      .member("rollup", &ReviewItem::rollup)
      .member("isDraft", &ReviewItem::is_draft)
      .member("updatedAt", &ReviewItem::updated_at)
      .member("projectId", &ReviewItem::project_id);
}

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

constexpr auto json_fields(std::type_identity<PrSummary>) {
  return support::record<PrSummary>("struct PrSummary")
      .member("number", &PrSummary::number)
      .member("title", &PrSummary::title)
      .member("url", &PrSummary::url)
      .member("author", &PrSummary::author)
      .member("authorAvatar", &PrSummary::author_avatar)
      .member("repo", &PrSummary::repo)
      .member("headRef", &PrSummary::head_ref)
      .member("baseRef", &PrSummary::base_ref)
      .member("isFork", &PrSummary::is_fork)
      .member("isDraft", &PrSummary::is_draft)
      .member("updatedAt", &PrSummary::updated_at)
      .member("bucket", &PrSummary::bucket);
}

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

constexpr auto json_fields(std::type_identity<LoginEvent>) {
  return support::record<LoginEvent>("struct LoginEvent")
      .member("loginId", &LoginEvent::login_id)
      .member("phase", &LoginEvent::phase)
      .member("code", &LoginEvent::code)
      .member("url", &LoginEvent::url)
      .member("account", &LoginEvent::account)
      .member("error", &LoginEvent::error);
}

// to_json(record), `support::Json j = record;` for the records above.
using support::to_json;

}  // namespace github::model
