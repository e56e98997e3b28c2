#include "github/model.h"

#include <array>

#include "support/json/reader.h"

namespace github::model {
namespace {

support::Json optional_text(const std::optional<std::string>& value) {
  return value ? support::Json(*value) : support::Json(nullptr);
}

}  // namespace

AccountView view_of(const account::Account& account) {
  std::optional<std::string> status = std::visit(
      [](const auto& s) -> std::optional<std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, account::StatusOk>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, account::StatusNeedsReauth>) {
          return "Sign-in required";
        } else {
          return s.message;
        }
      },
      account.status);
  return AccountView{.id = account.id,
                     .host = account.host,
                     .login = account.login,
                     .name = account.name,
                     .avatar_url = account.avatar_url,
                     .orgs = account.orgs,
                     .active = account.is_ok(),
                     .status = std::move(status)};
}

void to_json(support::Json& j, const AccountView& v) {
  j = support::Json::object();
  j["id"] = v.id;
  j["host"] = v.host;
  j["login"] = v.login;
  j["name"] = optional_text(v.name);
  j["avatarUrl"] = optional_text(v.avatar_url);
  j["orgs"] = v.orgs;
  j["active"] = v.active;
  j["status"] = optional_text(v.status);
}

std::string_view reason_text(ReviewReason reason) {
  switch (reason) {
    case ReviewReason::ReviewRequested:
      return "review_requested";
    case ReviewReason::Assigned:
      return "assigned";
  }
  return "review_requested";
}

void to_json(support::Json& j, const ReviewItem& item) {
  j = support::Json::object();
  j["id"] = item.id;
  j["accountId"] = item.account_id;
  j["repo"] = item.repo;
  j["number"] = item.number;
  j["title"] = item.title;
  j["url"] = item.url;
  j["author"] = item.author;
  j["authorAvatar"] = optional_text(item.author_avatar);
  j["reason"] = std::string(reason_text(item.reason));
  j["headRef"] = item.head_ref;
  j["rollup"] = item.rollup;
  j["isDraft"] = item.is_draft;
  j["updatedAt"] = item.updated_at;
  j["projectId"] = optional_text(item.project_id);
}

std::string inbox_to_file_text(const std::vector<ReviewItem>& items) {
  support::Json array = support::Json::array();
  for (const ReviewItem& item : items) array.push_back(item);
  return support::to_pretty(array);
}

void to_json(support::Json& j, const PrSummary& s) {
  j = support::Json::object();
  j["number"] = s.number;
  j["title"] = s.title;
  j["url"] = s.url;
  j["author"] = s.author;
  j["authorAvatar"] = optional_text(s.author_avatar);
  j["repo"] = s.repo;
  j["headRef"] = s.head_ref;
  j["baseRef"] = s.base_ref;
  j["isFork"] = s.is_fork;
  j["isDraft"] = s.is_draft;
  j["updatedAt"] = s.updated_at;
  j["bucket"] = s.bucket;
}

void to_json(support::Json& j, const LoginEvent& e) {
  j = support::Json::object();
  j["loginId"] = e.login_id;
  j["phase"] = e.phase;
  j["code"] = optional_text(e.code);
  j["url"] = optional_text(e.url);
  j["account"] = e.account ? support::Json(*e.account) : support::Json(nullptr);
  j["error"] = optional_text(e.error);
}

}  // namespace github::model

namespace github::model {
namespace {

constexpr std::array<std::string_view, 2> kReasons = {"review_requested", "assigned"};

support::Result<ReviewReason> read_reason(const support::JsonValue& v) {
  auto index = v.read_enum(kReasons);
  if (!index) return support::fail(std::move(index.error()));
  return *index == 0 ? ReviewReason::ReviewRequested : ReviewReason::Assigned;
}

support::Result<ReviewItem> read_item(const support::JsonValue& v) {
  ReviewItem item;
  auto ok = support::read_object(v, "struct ReviewItem",
                                 {
                                     support::field("id", item.id),
                                     support::field("accountId", item.account_id),
                                     support::field("repo", item.repo),
                                     support::field("number", item.number),
                                     support::field("title", item.title),
                                     support::field("url", item.url),
                                     support::field("author", item.author),
                                     support::field("authorAvatar", item.author_avatar),
                                     support::field("reason", item.reason, read_reason),
                                     support::field("headRef", item.head_ref),
                                     support::field("rollup", item.rollup),
                                     support::field("isDraft", item.is_draft),
                                     support::field("updatedAt", item.updated_at),
                                     support::field("projectId", item.project_id),
                                 });
  if (!ok) return support::fail(std::move(ok.error()));
  return item;
}

}  // namespace

support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text) {
  return support::read_json(
      text, [](const support::JsonValue& root) { return root.read_array<ReviewItem>(read_item); });
}

support::Result<std::vector<ReviewItem>> parse_inbox_file(std::string_view text,
                                                          std::vector<std::string>& left_out) {
  return support::read_json(text, [&left_out](const support::JsonValue& root) {
    return root.read_each_readable<ReviewItem>("pull request", read_item, left_out);
  });
}

}  // namespace github::model
