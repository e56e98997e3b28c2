/*
 * Sends REST and GraphQL requests to GitHub with one token and turns the answers into the
 * program's records. build checks the address and the token once and fixes them in a shared Api;
 * from then on each request passes through send, which bounds its time and size and returns either
 * parsed JSON or an ApiError. GraphQL reports its errors inside a successful answer, so those are
 * looked for after send. The parse functions read fields by JSON pointer: a missing optional field
 * gets a default, while a summary or review item without its identifying field is dropped.
 */
#include "github/client.h"

#include <array>
#include <unordered_set>

#include "github/account.h"
#include "github/json_pointer.h"
#include "github/queries.h"
#include "support/http_client.h"
#include "support/json/reader.h"
#include "support/unicode.h"

namespace github::client {

// Filled once by build and not changed afterwards, so the const request methods can read it
// without a lock.
struct GithubClient::Api {
  std::string rest_base;      // without a trailing slash
  std::string graphql_url;    // where GraphQL bodies are posted
  std::string authorization;  // "Bearer ..."; a secret, never logged or shown
  std::chrono::milliseconds limit;
};

namespace {

// Percent-encodes one path segment byte by byte. A '/' is encoded as well, so a name cannot add a
// segment: "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9".
std::string escape_segment(std::string_view text) {
  std::string out;
  // Unsigned, because a negative char would make the shift below index outside the digit table.
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      // The high four bits come first: '/' is 0x2F, which gives '2' and then 'F'.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The data member of a GraphQL answer, or the whole answer when it has none.
const support::Json& data_of(const support::Json& answer) {
  // The result refers into the argument, so the answer must outlive it. A "data" that is null is
  // returned as that null, not replaced by the whole answer.
  if (answer.is_object()) {
    auto it = answer.find("data");
    if (it != answer.end()) return *it;
  }
  return answer;
}

// Looks at the first error only. The callers that use it test it before reading any data, so an
// answer with both an error and partial data fails as a whole; pr_status_node does not use it and
// decides differently.
std::optional<ApiError> graphql_error_of(const support::Json& answer) {
  if (auto message = string_at(answer, "/errors/0/message")) {
    return ApiError{.message = "GitHub GraphQL error: " + *message};
  }
  return std::nullopt;
}

using Members = support::Json::object_t::Container;  // the vector under the ordered object

// The top level of GET /user's answer as far as its record is read from it: of an object, the
// members login, name and avatar_url in text order (a repeat kept); of an array, the first four
// items; containers below the top emptied. The strict reader meets in it what it would meet in
// the whole answer, which it would hold at fifty times its size.
class UserOutline {
 public:
  // The handlers return true to keep the parser going. Scalars all go to place, which decides by
  // depth whether they are kept.
  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(support::Json::number_integer_t v) { return place(v); }
  bool number_unsigned(support::Json::number_unsigned_t v) { return place(v); }
  bool number_float(support::Json::number_float_t v, const std::string&) { return place(v); }
  bool string(std::string& v) { return m_depth > 1 || place(v); }
  // JSON text has no binary values, so this is not reached when parsing text.
  bool binary(support::Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(support::Json::object()); }
  bool key(std::string& k) {
    // A key at depth 1 can only belong to a top-level object, so the reference taken below fits
    // the type of root. Deeper keys leave m_keep alone.
    if (m_depth != 1) return true;
    m_keep = k == "login" || k == "name" || k == "avatar_url";
    // Appends to the underlying vector, past the object's own lookup, which would fold a repeated
    // key into one. The null holds the place until the value arrives.
    if (m_keep) root.get_ref<support::Json::object_t&>().Members::emplace_back(k, nullptr);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(support::Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  support::Json root;

 private:
  template <class V>
  bool place(V&& v) {
    // The first value becomes the root, whether it is a container or a bare scalar.
    if (m_depth == 0) {
      root = support::Json(std::forward<V>(v));
    } else if (m_depth == 1 && root.is_object()) {
      // The last member is the one key() has just appended, so the value lands with its own key
      // even when that name came before.
      if (m_keep) root.get_ref<support::Json::object_t&>().back().second = std::forward<V>(v);
      // The flag is good for one value; the next key sets it afresh.
      m_keep = false;
    } else if (m_depth == 1 && root.size() < 4) {
      // Three items are the full array form and a fourth is enough to show that there are too
      // many: an array of nine is cut to four and still fails with "trailing characters".
      root.push_back(support::Json(std::forward<V>(v)));
    }
    return true;
  }
  // The container is placed, empty, as a value of its parent before the depth grows; the other way
  // round it would be taken for its own content. {"name":{"x":1}} is kept as {"name":{}}, so the
  // reader still meets an object where it expects text.
  bool open(support::Json empty) {
    place(std::move(empty));
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }

  int m_depth = 0;  // of the containers open around the next value
  // Whether the next value at depth 1 belongs to a key that was kept.
  bool m_keep = false;
};

// GET /user's answer read strictly from its text, so a repeated key is seen; the messages are the
// reader's own, without positions (the text is GitHub's, not something the user can open).
support::Result<Identity> read_raw_user(std::string_view text) {
  support::JsonDocument doc(text, support::JsonDocument::Borrow{});
  const support::JsonValue v = doc.root().buffered();
  Identity user;
  // The rules refer to the members of user, so reading through them fills it. Their order also
  // fixes the array form: item 0 is the login, 1 the name, 2 the avatar.
  const std::array rules = {
      support::field("login", user.login),
      support::field("name", user.name),
      support::field("avatar_url", user.avatar_url),
  };
  support::Status ok;
  if (v.kind() == support::JsonNode::Kind::Array) {
    // The array form holds the three values in field order, all of them.
    size_t count = 0;
    ok = v.for_each_item([&](const support::JsonValue& item) -> support::Status {
      // Tested before the index is used, so a fourth item ends the loop instead of reading past
      // the rules.
      if (count >= rules.size()) return support::fail("trailing characters");
      return rules[count++].read(item);
    });
    // Only a loop that ended well is checked for length, so an item's own error is not
    // overwritten. Two items give count 2 and the length error.
    if (ok && count < rules.size())
      ok = support::fail(v.invalid_length(count, "struct RawUser with 3 elements"));
  } else {
    ok = support::read_object(v, "struct RawUser", rules);
  }
  if (!ok) return support::fail(ok.error());
  // Checks the end of the text after the value has been read, so an error inside the value is the
  // one reported.
  if (auto end = doc.finish(); !end) return support::fail(end.error());
  return user;
}

}  // namespace

// A 401 decides alone. Otherwise the message is searched without regard to case, so a refusal that
// carries another status or none is still recognised, as in "GitHub GraphQL error: Bad
// credentials".
bool is_refused_token(const ApiError& error) {
  if (error.http_status == 401) return true;
  return support::to_lower(support::decode_lossy(error.message)).find("bad credentials") !=
         std::string::npos;
}

// Checks the address and the token without sending a request; whether GitHub accepts the token
// shows only at the first call.
support::Result<GithubClient> GithubClient::build(std::string host, std::string api_base,
                                                  std::string token,
                                                  std::chrono::milliseconds limit) {
  auto parsed = support::url_scheme(api_base);
  if (!parsed) {
    // The parser may fail for want of resources rather than because of the address, and the
    // address must not be blamed then.
    if (parsed.error().kind == support::HttpFailure::Kind::NotStarted)
      return support::fail("could not build GitHub client: out of memory");
    return support::fail("invalid GitHub API base URL: " + parsed.error().text);
  }
  const std::string& scheme = *parsed;
  if (scheme != "https" && scheme != "http") {
    return support::fail("invalid GitHub API base URL: unsupported scheme " + scheme);
  }
  std::string trimmed = std::string(support::trim(support::decode_lossy(token)));
  // Trimming has removed the line breaks at the ends, so one found here is inside the token. In a
  // header it would end the line and turn the rest into a header of its own.
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string::npos) {
    return support::fail("could not build GitHub client: the token is not usable");
  }
  while (api_base.ends_with('/')) api_base.pop_back();
  // Both addresses are made from the base after its slashes are gone. The paths used below start
  // with '/', so a slash left over would give "//user".
  auto api = std::make_shared<Api>(Api{.rest_base = api_base,
                                       .graphql_url = account::graphql_url_for(api_base),
                                       .authorization = "Bearer " + trimmed,
                                       .limit = limit});
  return GithubClient(std::move(host), std::move(api));
}

// Refusal is a value, not an exception; send tells an answer too costly to hold from one that is
// not JSON.
std::expected<support::Json, support::LargeJsonRefusal> parse_answer(std::string_view body) {
  return support::read_large_json(body);
}

// The one way out to the network. `text`, when given, receives the raw answer, and only on
// success; after an error the caller's string is as it was.
ApiResult<support::Json> GithubClient::send(std::string_view method, const std::string& url,
                                            const std::optional<std::string>& body,
                                            std::string* text) const {
  support::HttpRequest request{
      .method = std::string(method),
      .url = url,
      .headers = {{"Authorization", m_api->authorization},
                  {"Accept", "application/vnd.github+json"},
                  {"X-GitHub-Api-Version", "2022-11-28"},
                  {"User-Agent", "grovekeep"}},
      .timeout = m_api->limit,
      .max_body = kAnswerLimit,
  };
  // The content type goes with a body only, so a plain GET carries neither.
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  auto response = support::http_exchange(request);
  if (!response) {
    // Each failure gets a sentence of its own, but only the time-out also sets an error kind, by
    // which a caller can tell it without comparing text.
    const support::HttpFailure& failure = response.error();
    if (failure.kind == support::HttpFailure::Kind::NotStarted)
      return std::unexpected(
          ApiError{.message = "GitHub request failed: could not start a request"});
    if (failure.kind == support::HttpFailure::Kind::TimedOut)
      return std::unexpected(
          ApiError{.message = "GitHub request timed out", .kind = support::Error::Kind::TimedOut});
    if (failure.kind == support::HttpFailure::Kind::TooLarge)
      return std::unexpected(ApiError{.message = "GitHub's answer was larger than " +
                                                 std::to_string(kAnswerLimit >> 20) + " MiB"});
    return std::unexpected(ApiError{.message = "GitHub request failed: " + failure.text});
  }
  const long status = response->status;
  std::string& answer = response->body;
  // Parsed before the status is looked at, because an error answer may carry GitHub's explanation
  // as JSON. If parsing fails there, only that explanation is lost.
  auto parsed = parse_answer(answer);
  if (status >= 400) {
    // The fallback when no message can be read: a 502 with an HTML page reads "GitHub API error:
    // HTTP 502", a 404 with a JSON message "GitHub API error: Not Found".
    std::string message = "HTTP " + std::to_string(status);
    if (parsed && parsed->is_object()) {
      if (auto it = parsed->find("message"); it != parsed->end() && it->is_string())
        message = std::move(it->get_ref<std::string&>());
    }
    return std::unexpected(
        ApiError{.message = "GitHub API error: " + message, .http_status = status});
  }
  if (!parsed) {
    // Reached below status 400 only, so the text names the status to show that the request itself
    // was answered.
    const bool costly = parsed.error() == support::LargeJsonRefusal::TooCostly;
    return std::unexpected(ApiError{
        .message = "GitHub request failed: the answer (HTTP " + std::to_string(status) +
                   (costly ? ") holds too many small values to be read" : ") is not JSON")});
  }
  // Moved out last, once parsing no longer needs the text.
  if (text != nullptr) *text = std::move(answer);
  return std::move(*parsed);
}

// The path is appended as it stands: it must begin with '/' and have its variable segments escaped
// already, as create_pr does.
ApiResult<support::Json> GithubClient::rest(std::string_view method, std::string_view path,
                                            const std::optional<support::Json>& body) const {
  std::optional<std::string> text;
  if (body) text = support::to_compact(*body);
  return send(method, m_api->rest_base + std::string(path), text);
}

// Success here means that an answer arrived, not that the query worked; looking for "errors" is
// left to the caller.
ApiResult<support::Json> GithubClient::graphql(const support::Json& body) const {
  return send("POST", m_api->graphql_url, support::to_compact(body));
}

// Three results are kept apart: a node, nullopt when there is no such pull request, and an error
// when that could not be learned. `pointer` must match the shape of the query in `body`.
ApiResult<std::optional<support::Json>> GithubClient::pr_status_node(
    const support::Json& body, std::string_view pointer) const {
  auto answer = graphql(body);
  if (!answer) return std::unexpected(answer.error());
  // The node is looked for before the errors, so one that arrived is used even if the answer also
  // lists an error, unlike in the list methods.
  const support::Json* node = json_at(data_of(*answer), pointer);
  // The answer is this call's own: the node is moved out of it rather than copied.
  if (node != nullptr && !node->is_null())
    return std::optional<support::Json>(std::move(*const_cast<support::Json*>(node)));
  if (auto message = string_at(*answer, "/errors/0/message")) {
    // GitHub reports a missing repository or pull request as an error of this type. Here it means
    // "none" rather than a failed call.
    if (string_at(*answer, "/errors/0/type") == "NOT_FOUND") return std::nullopt;
    return std::unexpected(ApiError{.message = "GitHub GraphQL error: " + *message});
  }
  // No node and no error message: the query worked and found nothing, for example a branch without
  // a pull request.
  return std::nullopt;
}

// Reads the identity in two steps. send proves the answer good and hands over its text; the text
// is then cut down to an outline, written out again and read by the strict reader. The tree send
// returns is used only for its error.
ApiResult<Identity> GithubClient::current_user() const {
  std::string text;
  auto answer = send("GET", m_api->rest_base + "/user", std::nullopt, &text);
  if (!answer) return std::unexpected(answer.error());
  UserOutline outline;
  (void)support::Json::sax_parse(text, &outline);  // a text send() has read whole already
  // For {"login":"a","id":1,"login":"b"} the outline drops the id and keeps both logins, so the
  // reader meets the repeat.
  auto user = read_raw_user(support::to_compact(outline.root));
  if (!user)
    return std::unexpected(ApiError{.message = "GitHub request failed: " + user.error().text});
  return *user;
}

// Any failure gives an empty list, so the caller cannot tell "no organisations" from "could not be
// learned".
std::vector<std::string> GithubClient::org_logins() const {
  auto answer = rest("GET", "/user/orgs");
  if (!answer || !answer->is_array()) return {};
  std::vector<std::string> logins;
  for (const support::Json& org : *answer) {
    const support::Json* login = nullptr;
    // The contains test must come first: indexing a const object with a missing key is undefined.
    if (org.is_object() && org.contains("login")) login = &org["login"];
    // An array of one item is taken as the record in array form, the same leniency read_raw_user
    // has.
    if (org.is_array() && org.size() == 1) login = &org[0];
    // One malformed entry discards the logins already collected too: the list is complete or
    // empty.
    if (login == nullptr || !login->is_string()) return {};
    // GitHub treats logins without regard to case, so the lower-case form is the one to compare
    // with.
    logins.push_back(support::ascii_lower(login->get<std::string>()));
  }
  return logins;
}

ApiResult<std::vector<model::ReviewItem>> GithubClient::review_inbox() const {
  support::Json body = {{"query", std::string(INBOX_QUERY)}};
  auto answer = graphql(body);
  if (!answer) return std::unexpected(answer.error());
  if (auto error = graphql_error_of(*answer)) return std::unexpected(*error);
  const support::Json& data = data_of(*answer);
  // Shared by both lists, so a pull request found in each appears once.
  std::unordered_set<std::string> seen;
  std::vector<model::ReviewItem> items;
  // The order decides the reason for a repeat: one that is both review-requested and assigned
  // keeps ReviewRequested.
  for (auto [alias, reason] : {std::pair{"reviewRequested", model::ReviewReason::ReviewRequested},
                               std::pair{"assigned", model::ReviewReason::Assigned}}) {
    const support::Json* nodes = json_at(data, std::string("/") + alias + "/nodes");
    // A missing list is skipped and the other is still read.
    if (nodes == nullptr || !nodes->is_array()) continue;
    for (const support::Json& node : *nodes) {
      auto item = parse_review_node(node, reason);
      // A node that could not be parsed is dropped alone. The id is recorded before the item is
      // moved away, and insert reports false for one already seen.
      if (item && seen.insert(item->id).second) items.push_back(std::move(*item));
    }
  }
  return items;
}

ApiResult<std::vector<model::PrSummary>> GithubClient::list_open_prs(std::string_view owner,
                                                                     std::string_view name) const {
  // The qualifiers common to the three searches. For owner "o" and name "r", the first search
  // reads "repo:o/r is:open is:pr author:@me", where GitHub takes @me as the owner of the token.
  std::string base = "repo:" + std::string(owner) + "/" + std::string(name) + " is:open is:pr";
  support::Json body = {{"query", std::string(PROJECT_PRS_QUERY)},
                        {"variables",
                         {{"mine", base + " author:@me"},
                          {"review", base + " review-requested:@me"},
                          {"assigned", base + " assignee:@me"}}}};
  auto answer = graphql(body);
  if (!answer) return std::unexpected(answer.error());
  if (auto error = graphql_error_of(*answer)) return std::unexpected(*error);
  const support::Json& data = data_of(*answer);
  // All rows come from one repository, so the number alone identifies them; the inbox spans
  // repositories and needs the repository in its key.
  std::unordered_set<int64_t> seen;
  std::vector<model::PrSummary> rows;
  // The alias names the list in the answer, the bucket is what the row carries; for "review" they
  // differ. The first bucket wins: number 7, both authored and assigned, stays in "mine".
  for (auto [alias, bucket] : {std::pair{"mine", "mine"}, std::pair{"review", "review_requested"},
                               std::pair{"assigned", "assigned"}}) {
    const support::Json* nodes = json_at(data, std::string("/") + alias + "/nodes");
    if (nodes == nullptr || !nodes->is_array()) continue;
    for (const support::Json& node : *nodes) {
      auto row = parse_pr_summary(node, bucket);
      if (row && seen.insert(row->number).second) rows.push_back(std::move(*row));
    }
  }
  return rows;
}

ApiResult<model::PrSummary> GithubClient::pr_detail(std::string_view owner, std::string_view name,
                                                    int64_t number) const {
  support::Json body = {
      {"query", std::string(PR_DETAIL_QUERY)},
      {"variables",
       {{"owner", std::string(owner)}, {"name", std::string(name)}, {"number", number}}}};
  auto answer = graphql(body);
  if (!answer) return std::unexpected(answer.error());
  if (auto error = graphql_error_of(*answer)) return std::unexpected(*error);
  const support::Json* node = json_at(data_of(*answer), "/repository/pullRequest");
  if (node == nullptr) return std::unexpected(ApiError{.message = "pull request not found"});
  // This query looks up one pull request and sorts nothing, so the bucket is the fixed "mine",
  // whoever wrote it.
  auto row = parse_pr_summary(*node, "mine");
  if (!row) return std::unexpected(ApiError{.message = "could not parse pull request"});
  return *row;
}

ApiResult<std::string> GithubClient::create_pr(std::string_view owner, std::string_view name,
                                               std::string_view title, std::string_view head,
                                               std::string_view base, std::string_view body) const {
  support::Json request = {{"title", std::string(title)},
                           {"head", std::string(head)},
                           {"base", std::string(base)},
                           {"body", std::string(body)}};
  // Only owner and name go into the path and need escaping; the title, branches and description
  // travel in the JSON body, where the writer quotes them.
  auto answer = rest(
      "POST", "/repos/" + escape_segment(owner) + "/" + escape_segment(name) + "/pulls", request);
  if (!answer) return std::unexpected(answer.error());
  // An accepted request whose answer lacks the address is still a success, with an empty string:
  // reporting an error could lead the caller to create it twice.
  return string_at(*answer, "/html_url").value_or("");
}

support::Json pr_status_by_number_body(std::string_view owner, std::string_view name,
                                       int64_t number) {
  // Nested braces become JSON objects because each inner list is a pair that starts with a string.
  // The number stays an integer, as a GraphQL Int variable does not accept text.
  return {{"query", std::string(PR_STATUS_BY_NUMBER_QUERY)},
          {"variables",
           {{"owner", std::string(owner)}, {"name", std::string(name)}, {"number", number}}}};
}

support::Json pr_status_by_branch_body(std::string_view owner, std::string_view name,
                                       std::string_view branch) {
  // The branch goes in as a variable, so quotes or slashes in its name cannot change the query.
  return {{"query", std::string(PR_STATUS_BY_BRANCH_QUERY)},
          {"variables",
           {{"owner", std::string(owner)},
            {"name", std::string(name)},
            {"branch", std::string(branch)}}}};
}

namespace {

// The head commit's check contexts of a pull-request node, each check run's workflow name
// copied up into "workflowName".
std::vector<support::Json> check_contexts_of(const support::Json& pr_node) {
  std::vector<support::Json> contexts;
  const support::Json* nodes =
      json_at(pr_node, "/commits/nodes/0/commit/statusCheckRollup/contexts/nodes");
  // A commit without checks has no such list; the result is then empty, not an error.
  if (nodes == nullptr || !nodes->is_array()) return contexts;
  for (const support::Json& element : *nodes) {
    // The node is const and the added member must not show in it, so each element is copied.
    // Elements that are not objects are passed on unchanged.
    support::Json copy = element;
    if (copy.is_object()) {
      if (auto workflow = string_at(element, "/checkSuite/workflowRun/workflow/name")) {
        copy["workflowName"] = *workflow;
      }
    }
    contexts.push_back(std::move(copy));
  }
  return contexts;
}

// An answer without a state has always read as open; a state GitHub does not name is never
// taken for open, so nothing is done for a pull request that may be gone.
git::PrState pr_state(const std::optional<std::string>& text) {
  if (!text) return git::PrState::Open;
  return support::from_text<git::PrState>(*text).value_or(git::PrState::Closed);
}

}  // namespace

// Does not fail on missing fields: the number falls back to 0 and the texts to empty, so a caller
// that needs them must test the values.
git::PrStatus parse_pr_status(const support::Json& node) {
  // The checks and their summary come from the same pass. Below, moving the checks out leaves the
  // summary member intact.
  git::CheckRollup rollup = git::parse_rollup(check_contexts_of(node));
  auto text = [&](const char* key) { return string_at(node, std::string("/") + key); };
  return git::PrStatus{.number = int64_of(json_at(node, "/number")).value_or(0),
                       .url = text("url").value_or(""),
                       .state = pr_state(text("state")),
                       .head_branch = text("headRefName").value_or(""),
                       .head_sha = text("headRefOid").value_or(""),
                       .checks = std::move(rollup.checks),
                       .rollup = rollup.rollup};
}

std::optional<model::PrSummary> parse_pr_summary(const support::Json& node, std::string bucket) {
  auto number = int64_of(json_at(node, "/number"));
  // Without a number the row could not be told from others, since list_open_prs removes repeats by
  // it.
  if (!number) return std::nullopt;
  auto flag = [&](const char* pointer) {
    const support::Json* v = json_at(node, pointer);
    // Missing, null and non-boolean values all read as false.
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };
  // The author is null when the account was deleted, which gives an empty name. The avatar stays
  // optional, so "none" can be told from an empty address.
  return model::PrSummary{.number = *number,
                          .title = string_at(node, "/title").value_or(""),
                          .url = string_at(node, "/url").value_or(""),
                          .author = string_at(node, "/author/login").value_or(""),
                          .author_avatar = string_at(node, "/author/avatarUrl"),
                          .repo = string_at(node, "/repository/nameWithOwner").value_or(""),
                          .head_ref = string_at(node, "/headRefName").value_or(""),
                          .base_ref = string_at(node, "/baseRefName").value_or("main"),
                          .is_fork = flag("/isCrossRepository"),
                          .is_draft = flag("/isDraft"),
                          .updated_at = string_at(node, "/updatedAt").value_or(""),
                          .bucket = std::move(bucket)};
}

std::optional<model::ReviewItem> parse_review_node(const support::Json& node,
                                                   model::ReviewReason reason) {
  auto repo = string_at(node, "/repository/nameWithOwner");
  // Repository and number are both required because the id is built from them: "o/r" and 7 give
  // "o/r#7", the key review_inbox uses to drop repeats.
  if (!repo) return std::nullopt;
  auto number = int64_of(json_at(node, "/number"));
  if (!number) return std::nullopt;
  const support::Json* draft = json_at(node, "/isDraft");
  // The node names neither the account nor the project, so those two fields are left blank here.
  return model::ReviewItem{
      .id = *repo + "#" + std::to_string(*number),
      .account_id = "",
      .repo = *repo,
      .number = *number,
      .title = string_at(node, "/title").value_or(""),
      .url = string_at(node, "/url").value_or(""),
      .author = string_at(node, "/author/login").value_or(""),
      .author_avatar = string_at(node, "/author/avatarUrl"),
      .reason = reason,
      .head_ref = string_at(node, "/headRefName").value_or(""),
      .rollup = git::parse_rollup(check_contexts_of(node)).rollup,
      .is_draft = draft != nullptr && draft->is_boolean() && draft->get<bool>(),
      .updated_at = string_at(node, "/updatedAt").value_or(""),
      .project_id = std::nullopt};
}

}  // namespace github::client
