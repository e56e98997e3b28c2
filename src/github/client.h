// `GithubClient`: the GitHub API for one signed-in account (its host, API base and token).
//
// A client is a small value; copies share one immutable connection setting, so it may be used
// from any thread, and concurrent requests are independent. Every request is blocking and runs
// under the client's time limit (10 seconds unless built otherwise). Failures come back as an
// `ApiError` whose text is the sentence the user reads; the token never appears in one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/pr_status.h"
#include "github/model.h"
#include "support/json/json.h"
#include "support/json/large_reader.h"
#include "support/result.h"

namespace github::client {

inline constexpr std::chrono::milliseconds kRequestLimit{10'000};

// A failed request. `http_status` is the status of GitHub's error answer, 0 when there was none
// (time-out, connection failure, unreadable answer, GraphQL error inside a 200 answer); `kind` is
// TimedOut for a request that ran out of time.
struct ApiError {
  std::string message;
  long http_status = 0;
  support::Error::Kind kind = support::Error::Kind::Other;
};

// The error as the rest of the core passes it on, with its kind.
inline support::Error core_error(ApiError error) {
  return support::Error{.kind = error.kind, .text = std::move(error.message)};
}

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The plain error text of a result, for callers that only pass it on.
template <class T>
support::Result<T> text_result(ApiResult<T> result) {
  if (result) return std::move(*result);
  return support::fail(core_error(std::move(result.error())));
}

// Whether GitHub refused the account's token: an HTTP 401 answer, or GitHub's "Bad credentials".
bool is_refused_token(const ApiError& error);

struct Identity {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
};

// The most any answer may be: "GitHub's answer was larger than 16 MiB" past it. Far above what
// the app asks for (30 pull requests, 100 checks each).
inline constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;

// An answer's body as JSON, at a cost bound to its size (support::read_large_json); refused when
// it is not JSON, nests deeper than support::kMaxJsonDepth or would take too much to hold.
std::expected<support::Json, support::LargeJsonRefusal> parse_answer(std::string_view body);

class GithubClient {
 public:
  static support::Result<GithubClient> build(std::string host, std::string api_base,
                                             std::string token,
                                             std::chrono::milliseconds limit = kRequestLimit);

  const std::string& host() const { return m_host; }

  // One REST request on a path below the API base ("/user"); a body is sent as JSON.
  ApiResult<support::Json> rest(std::string_view method, std::string_view path,
                                const std::optional<support::Json>& body = std::nullopt) const;
  // One GraphQL request; the body is posted unchanged.
  ApiResult<support::Json> graphql(const support::Json& body) const;

  // The node at `pointer` inside the answer's data; none when GitHub reports NOT_FOUND or
  // sends neither the node nor an error message.
  ApiResult<std::optional<support::Json>> pr_status_node(const support::Json& body,
                                                         std::string_view pointer) const;

  ApiResult<Identity> current_user() const;
  // The account's organisation logins in lower case; any failure gives an empty list.
  std::vector<std::string> org_logins() const;

  ApiResult<std::vector<model::ReviewItem>> review_inbox() const;
  ApiResult<std::vector<model::PrSummary>> list_open_prs(std::string_view owner,
                                                         std::string_view name) const;
  ApiResult<model::PrSummary> pr_detail(std::string_view owner, std::string_view name,
                                        int64_t number) const;
  // The new pull request's web address ("" when GitHub sent none).
  ApiResult<std::string> create_pr(std::string_view owner, std::string_view name,
                                   std::string_view title, std::string_view head,
                                   std::string_view base, std::string_view body) const;

 private:
  struct Api;
  GithubClient(std::string host, std::shared_ptr<const Api> api)
      : m_host(std::move(host)), m_api(std::move(api)) {}

  // `text`, when given, receives the answer's text as it came (for readers that need more than
  // the parsed value, such as repeated keys).
  ApiResult<support::Json> send(std::string_view method, const std::string& url,
                                const std::optional<std::string>& body,
                                std::string* text = nullptr) const;

  std::string m_host;
  std::shared_ptr<const Api> m_api;
};

// Request bodies of the two status queries.
support::Json pr_status_by_number_body(std::string_view owner, std::string_view name,
                                       int64_t number);
support::Json pr_status_by_branch_body(std::string_view owner, std::string_view name,
                                       std::string_view branch);

git::PrStatus parse_pr_status(const support::Json& node);
std::optional<model::PrSummary> parse_pr_summary(const support::Json& node, std::string bucket);
std::optional<model::ReviewItem> parse_review_node(const support::Json& node,
                                                   model::ReviewReason reason);

}  // namespace github::client
