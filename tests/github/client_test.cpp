/*
 * Tests the GitHub API client from the inside out: the fixed query texts and request bodies, the
 * parsers that turn JSON nodes into statuses and rows, and then whole requests against a local
 * server. In the server tests an answer is registered first, the client is called, and the result
 * is checked, in places along with the request the server saw. Registering a path again replaces
 * its earlier answer, which several tests use to move from a success to a failure. The last part
 * makes its requests in forked children to bound the memory that huge or dense answers may take.
 */
#include "github/client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fstream>

#include "fake_github.h"
#include "github/queries.h"
#include "testkit/loopback_http_server.h"

namespace github::client {
namespace {

using support::Json;
using testing::FakeAnswer;
using testing::FakeGithub;

// The byte counts catch any added or lost character, whitespace included. Whoever edits a query on
// purpose has to update its count here.
TEST(Queries, DocumentsKeepTheirExactText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    size_t bytes;
  };
  std::vector<Case> cases = {{"by number", PR_STATUS_BY_NUMBER_QUERY, 460},
                             {"by branch", PR_STATUS_BY_BRANCH_QUERY, 580},
                             {"inbox", INBOX_QUERY, 654},
                             {"project prs", PROJECT_PRS_QUERY, 454},
                             {"pr detail", PR_DETAIL_QUERY, 283}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.bytes) << c.name;
    EXPECT_TRUE(c.text.starts_with("\nquery")) << c.name;
    EXPECT_TRUE(c.text.ends_with("}") && !c.text.ends_with("\n}\n")) << c.name;
  }
}

// The bodies are compared as text because key order is part of the check. "owner" before "name" is
// not alphabetical, so Json has to keep the order of insertion.
TEST(RequestBodies, KeysInOrder) {
  EXPECT_EQ(support::to_compact(pr_status_by_number_body("o", "n", 7)["variables"]),
            R"({"owner":"o","name":"n","number":7})");
  Json branch = pr_status_by_branch_body("o", "n", "feat");
  EXPECT_EQ(branch.begin().key(), "query");
  EXPECT_EQ(support::to_compact(branch["variables"]),
            R"({"owner":"o","name":"n","branch":"feat"})");
}

// Builds a finished, successful check. Without a workflow the checkSuite member is left out
// altogether rather than set to null.
Json check_run(std::string name, std::optional<std::string> workflow) {
  Json node = {{"__typename", "CheckRun"},
               {"name", name},
               {"status", "COMPLETED"},
               {"conclusion", "SUCCESS"},
               {"detailsUrl", "https://ci/" + name}};
  if (workflow) node["checkSuite"] = {{"workflowRun", {{"workflow", {{"name", *workflow}}}}}};
  return node;
}

// Hangs the contexts at commits.nodes[0].commit.statusCheckRollup.contexts.nodes, where
// parse_pr_status looks for checks. The node is taken by value, so the caller's copy stays as it
// was.
Json with_contexts(Json node, Json contexts) {
  node["commits"] = {
      {"nodes", Json::array({{{"commit",
                               {{"statusCheckRollup", {{"contexts", {{"nodes", contexts}}}}}}}}})}};
  return node;
}

// A missing state reads as Open, but a state that is present and not recognised reads as Closed,
// even "" and the lower-case "open". The number must be a JSON integer: 12.0 gives 0, while -3 is
// kept. With no checks the rollup is None, not Success.
TEST(ParsePrStatus, FieldsAndDefaults) {
  struct Case {
    std::string what;
    Json node;
    int64_t number;
    git::PrState state;
  };
  using enum git::PrState;
  std::vector<Case> cases = {
      {"full", {{"number", 12}, {"state", "MERGED"}}, 12, Merged},
      {"closed", {{"number", 4}, {"state", "CLOSED"}}, 4, Closed},
      {"no state", {{"number", 3}}, 3, Open},
      {"empty state", {{"number", 3}, {"state", ""}}, 3, Closed},
      {"unknown state", {{"number", 3}, {"state", "open"}}, 3, Closed},
      {"fraction number", {{"number", 12.0}}, 0, Open},
      {"negative number", {{"number", -3}}, -3, Open},
      {"no number", {{"url", "u"}}, 0, Open},
  };
  for (const Case& c : cases) {
    git::PrStatus status = parse_pr_status(c.node);
    EXPECT_EQ(status.number, c.number) << c.what;
    EXPECT_EQ(status.state, c.state) << c.what;
    EXPECT_TRUE(status.checks.empty()) << c.what;
    EXPECT_EQ(status.rollup, git::Rollup::None) << c.what;
  }
}

TEST(ParsePrStatus, ChecksCarryTheirWorkflowName) {
  Json stale = check_run("build", "CI");
  // A decoy: the expected name "CI" comes from checkSuite.workflowRun.workflow.name, so this
  // member must be ignored.
  stale["workflowName"] = "old";
  Json status_context = {{"__typename", "StatusContext"},
                         {"context", "lint"},
                         {"state", "SUCCESS"},
                         {"targetUrl", "https://ci/lint"}};
  Json node = with_contexts(
      {{"number", 5}, {"url", "https://gh/pr/5"}, {"headRefName", "feat"}, {"headRefOid", "abc"}},
      Json::array({stale, status_context}));
  git::PrStatus status = parse_pr_status(node);
  ASSERT_EQ(status.checks.size(), 2u);
  EXPECT_EQ(status.checks[0].workflow, "CI");
  // A StatusContext carries no workflow, which has to show as absent rather than as an empty name.
  EXPECT_EQ(status.checks[1].workflow, std::nullopt);
  EXPECT_EQ(status.head_branch, "feat");
  EXPECT_EQ(status.head_sha, "abc");
  EXPECT_EQ(status.rollup, git::Rollup::Success);
}

// Stricter than parse_pr_status about the number: a missing or fractional one yields no row at all
// instead of a row numbered 0.
TEST(ParsePrSummary, RowsAndDefaults) {
  EXPECT_FALSE(parse_pr_summary({{"number", 1.5}}, "mine").has_value());
  EXPECT_FALSE(parse_pr_summary({{"title", "x"}}, "mine").has_value());
  auto bare = parse_pr_summary({{"number", -3}}, "assigned");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->number, -3);
  EXPECT_EQ(bare->base_ref, "main");
  EXPECT_EQ(bare->author_avatar, std::nullopt);
  // The default "main" is for an absent base branch; an empty one is kept as it came.
  EXPECT_EQ(parse_pr_summary({{"number", 1}, {"baseRefName", ""}}, "mine")->base_ref, "");
  auto full = parse_pr_summary({{"number", 4},
                                {"title", "Fix"},
                                {"isCrossRepository", true},
                                {"author", {{"login", "bob"}, {"avatarUrl", "https://a/b"}}},
                                {"repository", {{"nameWithOwner", "acme/api"}}}},
                               "review_requested");
  // Comparing the whole row as text checks key names, key order and the defaults for url, headRef
  // and updatedAt in one go.
  EXPECT_EQ(support::to_compact(Json(*full)),
            R"({"number":4,"title":"Fix","url":"","author":"bob","authorAvatar":"https://a/b",)"
            R"("repo":"acme/api","headRef":"","baseRef":"main","isFork":true,"isDraft":false,)"
            R"("updatedAt":"","bucket":"review_requested"})");
}

// Both the repository and an integer number are required, because together they form the id:
// "owner/api" and 42 give "owner/api#42".
TEST(ParseReviewNode, SkipsNodesWithoutRepoOrNumber) {
  EXPECT_FALSE(parse_review_node({{"number", 1}}, model::ReviewReason::Assigned).has_value());
  EXPECT_FALSE(parse_review_node({{"number", 1.5}, {"repository", {{"nameWithOwner", "a/b"}}}},
                                 model::ReviewReason::Assigned)
                   .has_value());
  // isDraft is a string here on purpose: a value of the wrong type reads as false and does not
  // cost the item.
  auto item = parse_review_node(
      {{"number", 42}, {"repository", {{"nameWithOwner", "owner/api"}}}, {"isDraft", "yes"}},
      model::ReviewReason::Assigned);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->id, "owner/api#42");
  EXPECT_FALSE(item->is_draft);
  EXPECT_EQ(item->updated_at, "");
  EXPECT_EQ(item->rollup, git::Rollup::None);
}

// Gives a test its own fake server and clients pointed at it.
class ClientTest : public ::testing::Test {
 protected:
  FakeGithub server;
  // The 400 ms timeout is what the /slow route, with its 1500 ms delay, is meant to exceed. EXPECT
  // is used because ASSERT would need a function that returns void.
  GithubClient client() {
    auto built =
        GithubClient::build("github.com", server.base(), "tok-123", std::chrono::milliseconds(400));
    EXPECT_TRUE(built.has_value());
    return *built;
  }
  // Makes the server give this answer to GraphQL requests whatever they ask. The handler holds its
  // own copy, so the caller's value may go away; a later call replaces it.
  void graphql_answers(Json answer) {
    server.on_graphql(
        [answer](const testing::SeenRequest&) { return FakeAnswer{.body = answer.dump()}; });
  }
};

TEST_F(ClientTest, BuildRejectsBadBases) {
  auto bad = GithubClient::build("h", "not a url", "t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("invalid GitHub API base URL: ")) << bad.error();
}

// Tells three outcomes apart: an error, a success without a node, and a success with one.
// NOT_FOUND beside a null pull request means there is none, whereas FORBIDDEN is an error. A node
// that is present wins over errors next to it, and an error whose message is not text is passed
// over.
TEST_F(ClientTest, PrStatusNodeCases) {
  struct Case {
    std::string what;
    Json answer;
    // A JSON pointer that starts below "data", or at the top of the answer when there is no "data"
    // member.
    std::string pointer;
    std::optional<Json> node;  // expected node
    std::optional<std::string> error;
  };
  Json null_pr = {{"repository", {{"pullRequest", nullptr}}}};
  std::vector<Case> cases = {
      {"not found",
       {{"data", null_pr}, {"errors", Json::array({{{"type", "NOT_FOUND"}, {"message", "gone"}}})}},
       "/repository/pullRequest",
       std::nullopt,
       std::nullopt},
      {"other error",
       {{"data", null_pr}, {"errors", Json::array({{{"type", "FORBIDDEN"}, {"message", "no"}}})}},
       "/repository/pullRequest",
       std::nullopt,
       "GitHub GraphQL error: no"},
      {"node beside errors",
       {{"data", {{"repository", {{"pullRequest", {{"number", 1}}}}}}},
        {"errors", Json::array({{{"message", "partial"}}})}},
       "/repository/pullRequest",
       Json{{"number", 1}},
       std::nullopt},
      {"no data member",
       {{"repository", {{"pullRequest", {{"number", 2}}}}}},
       "/repository/pullRequest",
       Json{{"number", 2}},
       std::nullopt},
      {"message not a text",
       {{"errors", Json::array({{{"message", 5}}})}},
       "/repository/pullRequest",
       std::nullopt,
       std::nullopt},
      {"branch list",
       {{"data",
         {{"repository", {{"pullRequests", {{"nodes", Json::array({{{"number", 9}}})}}}}}}}},
       "/repository/pullRequests/nodes/0",
       Json{{"number", 9}},
       std::nullopt},
  };
  GithubClient c = client();
  for (const Case& k : cases) {
    graphql_answers(k.answer);
    // The request body stays the same throughout; the registered answer and the pointer are what
    // vary.
    auto result = c.pr_status_node(pr_status_by_number_body("o", "n", 1), k.pointer);
    if (k.error) {
      ASSERT_FALSE(result.has_value()) << k.what;
      EXPECT_EQ(result.error().message, *k.error) << k.what;
    } else {
      ASSERT_TRUE(result.has_value()) << k.what << ": " << result.error().message;
      // The result holds an optional, so this also checks the cases that expect no node.
      EXPECT_EQ(*result, k.node) << k.what;
    }
  }
  auto seen = server.requests_to("/graphql");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
  // Parsed before comparing, so spacing in the sent text does not matter here.
  EXPECT_EQ(Json::parse(seen[0].body), pr_status_by_number_body("o", "n", 1));
}

TEST_F(ClientTest, FailuresBecomeTheirSentences) {
  server.json_route("GET", "/user", {{"message", "Bad credentials"}}, 401);
  server.route("GET", "/slow", FakeAnswer{.body = "{}", .delay = std::chrono::milliseconds(1500)});
  server.route("GET", "/garbled", FakeAnswer{.body = "<html>"});
  GithubClient c = client();

  auto refused = c.current_user();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "GitHub API error: Bad credentials");
  EXPECT_EQ(refused.error().http_status, 401);
  // The 401 must survive into the error, because this check works from the status or the message.
  EXPECT_TRUE(is_refused_token(refused.error()));

  auto slow = c.rest("GET", "/slow");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message, "GitHub request timed out");
  // Callers can recognise a timeout by its kind without reading the sentence; the refused request
  // above keeps the kind Other.
  EXPECT_EQ(slow.error().kind, support::Error::Kind::TimedOut);
  EXPECT_EQ(refused.error().kind, support::Error::Kind::Other);

  auto garbled = c.rest("GET", "/garbled");
  ASSERT_FALSE(garbled.has_value());
  EXPECT_TRUE(garbled.error().message.starts_with("GitHub request failed: "))
      << garbled.error().message;

  // Nothing is expected to listen on port 1, so this covers a failed connection rather than a bad
  // answer.
  auto nobody = GithubClient::build("h", "http://127.0.0.1:1", "t")->rest("GET", "/user");
  ASSERT_FALSE(nobody.has_value());
  EXPECT_TRUE(nobody.error().message.starts_with("GitHub request failed: "));
  // An error text may end up on screen or in a log, so the token must not appear in it.
  for (const auto& text : {refused.error().message, slow.error().message}) {
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
  }
}

// Nesting has a limit, and passing it gives an ordinary error instead of exhausting the stack. In
// a successful answer it counts as not being JSON; in an error answer the message is given up and
// the status stands in for it, as in "HTTP 422".
TEST_F(ClientTest, AnAnswerNestedTooDeepIsNotRead) {
  const std::string deep = std::string(25000, '[') + std::string(25000, ']');
  server.route("GET", "/deep", FakeAnswer{.body = "{\"a\":" + deep + "}"});
  server.route("GET", "/deep-error",
               FakeAnswer{.status = 422, .body = "{\"message\":" + deep + "}"});
  GithubClient c = client();
  auto deep_ok = c.rest("GET", "/deep");
  ASSERT_FALSE(deep_ok.has_value());
  EXPECT_EQ(deep_ok.error().message, "GitHub request failed: the answer (HTTP 200) is not JSON");
  auto deep_error = c.rest("GET", "/deep-error");
  ASSERT_FALSE(deep_error.has_value());
  EXPECT_EQ(deep_error.error().message, "GitHub API error: HTTP 422");

  // The boundary itself: 128 nested arrays are read and written back unchanged, and one more pair
  // of brackets is refused.
  const std::string limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_answer(limit)->dump(), limit);
  EXPECT_EQ(parse_answer("[" + limit + "]").error(), support::LargeJsonRefusal::NotJson);
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(parse_answer("[\"" + deep + "\"]"), Json::array({deep}));
}

// A 401 status is enough whatever the message says, and the words "bad credentials" are enough in
// any case even with status 0. The rows with #4012 and port 4010 contain the digits 401 and must
// not count, so the text is not to be searched for the number.
TEST(RefusedToken, OnlyA401OrBadCredentials) {
  struct Case {
    ApiError error;
    bool refused;
  };
  std::vector<Case> cases = {
      {{.message = "GitHub API error: Requires authentication", .http_status = 401}, true},
      {{.message = "GitHub API error: BAD Credentials", .http_status = 0}, true},
      {{.message = "GitHub GraphQL error: PR #4012 not mergeable", .http_status = 0}, false},
      {{.message = "GitHub request failed: connect to 127.0.0.1 port 4010", .http_status = 0},
       false},
      {{.message = "GitHub API error: Not Found", .http_status = 404}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_refused_token(c.error), c.refused) << c.error.message;
}

TEST_F(ClientTest, IdentityAndOrganisations) {
  server.json_route("GET", "/user", {{"login", "Alice"}, {"name", nullptr}, {"id", 7}});
  server.json_route("GET", "/user/orgs", Json::array({{{"login", "Acme"}}, {{"login", "b-Co"}}}));
  GithubClient c = client();
  auto me = c.current_user();
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->login, "Alice");
  EXPECT_EQ(me->name, std::nullopt);
  // Organisation logins come back in lower case, while the user's own login above keeps its
  // capitals.
  EXPECT_EQ(c.org_logins(), (std::vector<std::string>{"acme", "b-co"}));

  server.json_route("GET", "/user", {{"name", "No Login"}});
  server.json_route("GET", "/user/orgs", {{"message", "boom"}}, 500);
  auto nameless = c.current_user();
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().message, "GitHub request failed: missing field `login`");
  // A failed organisation request shows as an empty list; unlike current_user, this call reports
  // no error.
  EXPECT_TRUE(c.org_logins().empty());
}

// GET /user read strictly from GitHub's text: a repeated key is refused, wrong types read as the
// reader names them, the array form needs all three values.
TEST_F(ClientTest, IdentityAnswersAreReadStrictly) {
  struct Case {
    std::string body;
    std::string want;  // "login|name|avatar" or the error text
  };
  // Null is accepted for the name and the avatar but not for the login, and an unknown key such as
  // "id" is skipped. In the array form the order is login, name, avatar: two values are too few,
  // and a fourth counts as trailing characters.
  const std::vector<Case> cases = {
      {R"({"login":"Alice","name":"A","avatar_url":"u","id":7})", "Alice|A|u"},
      {R"({"login":"Alice","name":null})", "Alice|-|-"},
      {R"(["Alice",null,"u"])", "Alice|-|u"},
      {R"({"login":"Alice","login":"Mallory"})", "GitHub request failed: duplicate field `login`"},
      {R"({"name":"A","name":"B","login":"Alice"})",
       "GitHub request failed: duplicate field `name`"},
      {R"({"login":{}})", "GitHub request failed: invalid type: map, expected a string"},
      {R"({"login":5})", "GitHub request failed: invalid type: integer `5`, expected a string"},
      {R"({"login":"Alice","name":5})",
       "GitHub request failed: invalid type: integer `5`, expected a string"},
      {R"({"login":"Alice","avatar_url":[]})",
       "GitHub request failed: invalid type: sequence, expected a string"},
      {R"({"login":null})", "GitHub request failed: invalid type: null, expected a string"},
      {R"({"name":"A"})", "GitHub request failed: missing field `login`"},
      {R"(["Alice",null])",
       "GitHub request failed: invalid length 2, expected struct RawUser with 3 elements"},
      {R"(["Alice",null,null,"x"])", "GitHub request failed: trailing characters"},
      {R"("Alice")",
       "GitHub request failed: invalid type: string \"Alice\", expected struct RawUser"},
  };
  GithubClient c = client();
  for (const Case& k : cases) {
    server.route("GET", "/user", FakeAnswer{.body = k.body});
    auto me = c.current_user();
    // "-" stands for an absent value, so a login on its own reads "Alice|-|-".
    const std::string got =
        me ? me->login + "|" + me->name.value_or("-") + "|" + me->avatar_url.value_or("-")
           : me.error().message;
    EXPECT_EQ(got, k.want) << k.body;
  }
}

// Carries the number and repository that parse_review_node insists on, plus a title derived from
// the number.
Json pr_node(std::string repo, int64_t number, std::string updated) {
  return {{"number", number},
          {"title", "PR " + std::to_string(number)},
          {"repository", {{"nameWithOwner", repo}}},
          {"updatedAt", updated}};
}

// Four nodes go in and two items come out: the one without repository and number is skipped, and
// a/b#1 is listed under both aliases but kept once. The reviewRequested list is read first, so its
// reason wins.
TEST_F(ClientTest, ReviewInboxListsEachPullRequestOnce) {
  graphql_answers(
      {{"data",
        {{"reviewRequested",
          {{"nodes", Json::array({pr_node("a/b", 1, "t1"), Json{{"title", "bad"}}})}}},
         {"assigned",
          {{"nodes", Json::array({pr_node("a/b", 1, "t1"), pr_node("a/b", 2, "t2")})}}}}}});
  auto items = client().review_inbox();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].reason, model::ReviewReason::ReviewRequested);
  EXPECT_EQ((*items)[1].id, "a/b#2");
  // The inbox query takes no variables, so the body holds the query and nothing else.
  EXPECT_EQ(Json::parse(server.requests_to("/graphql").back().body),
            Json({{"query", std::string(INBOX_QUERY)}}));

  // Errors make the whole inbox fail even though a usable node came with them. That is the
  // opposite of pr_status_node, where the node wins.
  graphql_answers({{"data", {{"assigned", {{"nodes", Json::array({pr_node("a/b", 2, "t")})}}}}},
                   {"errors", Json::array({{{"message", "rate limited"}}})}});
  auto failed = client().review_inbox();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "GitHub GraphQL error: rate limited");
}

TEST_F(ClientTest, ProjectPullRequestsAndDetail) {
  Json mine = pr_node("a/b", 1, "t");
  // Pull request 1 is in two lists and stays in "mine", the first one read. The assigned list has
  // text where an array belongs and counts as empty instead of failing the call.
  graphql_answers({{"data",
                    {{"mine", {{"nodes", Json::array({mine})}}},
                     {"review", {{"nodes", Json::array({mine, pr_node("a/b", 2, "t")})}}},
                     {"assigned", {{"nodes", "nope"}}}}}});
  auto rows = client().list_open_prs("a", "b");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].bucket, "mine");
  // The answer's alias is "review", but the bucket is named "review_requested".
  EXPECT_EQ((*rows)[1].bucket, "review_requested");
  Json vars = Json::parse(server.requests_to("/graphql").back().body)["variables"];
  // Each list is a search of its own; the three strings differ in the qualifier that ties the pull
  // request to the signed-in user.
  EXPECT_EQ(support::to_compact(vars), R"({"mine":"repo:a/b is:open is:pr author:@me",)"
                                       R"("review":"repo:a/b is:open is:pr review-requested:@me",)"
                                       R"("assigned":"repo:a/b is:open is:pr assignee:@me"})");

  struct Case {
    Json answer;
    std::string error;
  };
  // A missing pullRequest member and a null one give different errors: the first is "not found",
  // the second reaches the parser and fails there.
  std::vector<Case> cases = {
      {{{"data", {{"repository", Json::object()}}}}, "pull request not found"},
      {{{"data", {{"repository", {{"pullRequest", nullptr}}}}}}, "could not parse pull request"},
      {{{"errors", Json::array({{{"message", "x"}}})}}, "GitHub GraphQL error: x"},
  };
  for (const Case& c : cases) {
    graphql_answers(c.answer);
    auto detail = client().pr_detail("a", "b", 3);
    ASSERT_FALSE(detail.has_value());
    EXPECT_EQ(detail.error().message, c.error);
  }
}

// The title is sent with its spaces and the empty description is sent as "", so nothing is trimmed
// or left out on the way.
TEST_F(ClientTest, CreatePullRequest) {
  server.json_route("POST", "/repos/acme/api/pulls", {{"html_url", "https://gh/acme/api/pull/9"}},
                    201);
  auto url = client().create_pr("acme", "api", " Title ", "feat", "main", "");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(*url, "https://gh/acme/api/pull/9");
  auto seen = server.requests_to("/repos/acme/api/pulls");
  ASSERT_EQ(seen.size(), 1u);
  // Compared as raw text, which fixes the order of the keys as well.
  EXPECT_EQ(seen[0].body, R"({"title":" Title ","head":"feat","base":"main","body":""})");

  server.json_route("POST", "/repos/acme/api/pulls", Json::object(), 201);
  // A success without html_url still counts as a success, with an empty address, because the pull
  // request was created.
  EXPECT_EQ(client().create_pr("acme", "api", "t", "h", "b", "x").value_or("?"), "");
  server.json_route("POST", "/repos/acme/api/pulls", {{"message", "Validation Failed"}}, 422);
  EXPECT_EQ(client().create_pr("acme", "api", "t", "h", "b", "x").error().message,
            "GitHub API error: Validation Failed");
}

}  // namespace
}  // namespace github::client

namespace github::client {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// Under AddressSanitizer resident memory tells nothing of the code: every byte has a shadow and
// freed blocks are held in quarantine. The texts are still checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// Reads one field of /proc/self/status, in KiB. The field is given with its colon: for a line
// "VmRSS:   5120 kB" the rest is "   5120 kB", and stoul skips the blanks and stops after 5120.
// Returns 0 when the file or the field is not there.
size_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

struct ChildRun {
  // In bytes; the child turns the kernel's KiB into bytes before reporting.
  size_t growth = 0;  // how far resident memory rose above what the child held at its start
  std::string error;  // the request's error text, or "" when it succeeded
};

// Runs one request in a child of this process, so that the peak of resident memory (VmHWM)
// measures that request alone. The child starts holding what this process holds; the peak is
// reset there before the request, and the rise above the resident size at that moment counts.
ChildRun request_in_child(const GithubClient& client, std::string_view path) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  // The child gets a copy of the calling thread alone, so the request is answered by the servers
  // in the parent, and what they allocate is not counted.
  const pid_t child = ::fork();
  // The child must not return into the test, or the rest of the run would happen twice. It leaves
  // through _exit, which skips the destructors and exit handlers copied from the parent.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Writing 5 resets the peak to the present resident size. The temporary stream is closed at
    // the end of this statement, so the reset is done before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    const size_t before = status_kib("VmRSS:");
    auto answer = client.rest("GET", path);
    const size_t peak = status_kib("VmHWM:");
    // The comparison keeps the unsigned subtraction from wrapping round when the peak is not above
    // the start. A peak of 9000 KiB over 5000 KiB reports 4096000 bytes, then a newline and the
    // error text.
    std::string report = std::to_string((peak > before ? peak - before : 0) * 1024) + "\n" +
                         (answer ? std::string() : answer.error().message);
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closed its own write end just before; otherwise read would wait for ever instead of
  // returning 0 when the child ends. Reading comes before waitpid so that a child cannot block on
  // a full pipe.
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t line = report.find('\n');
  // No newline means the child died before it reported. The empty result has growth 0, which the
  // caller rejects where memory is measured.
  if (line == std::string::npos) return {};
  // Split at the first newline, so an error text may contain further ones.
  return ChildRun{.growth = std::stoul(report.substr(0, line)), .error = report.substr(line + 1)};
}

// A server that answers every request with `head` and then the body "[1,1,1,..." for as long
// as the client reads it.
class EndlessServer {
 public:
  explicit EndlessServer(std::string head)
      : m_listener([head = std::move(head)](boost::asio::ip::tcp::socket socket) {
          // The calls below report through this code instead of throwing, so a client that hangs
          // up simply ends the handler.
          boost::system::error_code ec;
          std::string request;
          // Waits for the blank line that ends the request headers before answering.
          boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
          if (ec) return;
          boost::asio::write(socket, boost::asio::buffer(head + "["), ec);
          // Filled to 64 KiB, which is 32768 times "1,", and sent over and over until a write
          // fails because the client has gone.
          std::string chunk;
          while (chunk.size() < 64 * 1024) chunk += "1,";
          while (!ec) boost::asio::write(socket, boost::asio::buffer(chunk), ec);
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }

 private:
  testkit::LoopbackListener m_listener;
};

// Repeats the item and a comma until the text has at least the given size, then turns the last
// comma into the closing bracket. For "{}" and 8 bytes the text grows through 1, 4, 7 and 10
// characters and ends as "[{},{},{}]". The size must be at least 2, or the opening bracket itself
// would be overwritten.
std::string array_of(std::string_view item, size_t bytes) {
  std::string text = "[";
  while (text.size() < bytes) (text += item) += ",";
  text.back() = ']';
  return text;
}

TEST(AnswerLimit, AnAnswerPastTheCapFailsHoldingNoMoreThanTheCap) {
  const std::string too_large = "GitHub's answer was larger than 16 MiB";
  // No Content-Length, so the client cannot know the size beforehand and has to count while it
  // reads.
  EndlessServer endless(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Connection: close\r\n\r\n");
  // Announces 10 x 1024^3 bytes. The growth allowed for this case is a mere 4 MiB, so the refusal
  // has to come from the header and not after reading up to the cap.
  EndlessServer announced(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: 10737418240\r\n\r\n");
  FakeGithub fake;
  const std::string row =
      R"({"number":1,"title":"Fix the build","url":"https://github.com/o/r/pull/1","isDraft":false,"author":{"login":"alice","avatarUrl":"https://avatars.githubusercontent.com/u/1"}})";
  fake.route("GET", "/rows", FakeAnswer{.body = array_of(row, 4 * kMiB)});
  // About four million empty objects, at three bytes each with the comma. The text stays below 16
  // MiB, so it is the number of values that gets it refused.
  fake.route("GET", "/dense", FakeAnswer{.body = array_of("{}", 12 * kMiB)});

  struct Case {
    std::string name;
    std::string base;
    std::string path;
    std::string error;
    size_t most;  // the growth allowed
  };
  // Each allowance is what the answer may properly take plus 4 MiB of slack. The dense text may
  // cost three times its 12 MiB, 40 MiB in all with the slack; the rows may cost their text once
  // and the values kLargeJsonCostFactor times that.
  const std::vector<Case> cases = {
      {"a body without end", endless.base(), "/", too_large, kAnswerLimit + 4 * kMiB},
      {"an announced 10 GB", announced.base(), "/", too_large, 4 * kMiB},
      // Within the cap, but its values would take sixteen times its size: refused after the text
      // is read and looked over, before any value is made.
      {"dense JSON", fake.base(), "/dense",
       "GitHub request failed: the answer (HTTP 200) holds too many small values to be read",
       3 * 12 * kMiB + 4 * kMiB},
      {"4 MiB of pull-request rows", fake.base(), "/rows", "",
       4 * kMiB * (1 + support::kLargeJsonCostFactor) + 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeout is long so that the size limit, not the clock, ends the endless answer.
    auto client = GithubClient::build("github.com", c.base, "tok", std::chrono::seconds(30));
    ASSERT_TRUE(client.has_value());
    const ChildRun run = request_in_child(*client, c.path);
    EXPECT_EQ(run.error, c.error);
    if (!kMemoryMeasurable) continue;
    // A growth of 0 would mean that the child or the reading of /proc failed, and the upper bound
    // below would then pass without having measured anything.
    EXPECT_GT(run.growth, 0u);
    EXPECT_LE(run.growth, c.most) << run.growth / kMiB << " MiB";
  }
}

}  // namespace
}  // namespace github::client
