/*
 * Pins down how MCP and LSP status JSON is parsed and written back, and how the small HTTP client
 * turns replies into values or error texts. The parser tests are tables: a body goes through a
 * parser, and outcome() flattens the result, list or error, to one string that is compared whole.
 * The client tests run against a loopback server whose lambda picks a reply by request target.
 * They share one log file, of which tools_lines() reads just the part written since the running
 * test's SetUp.
 */
#include "server/opencode_http.h"

#include <gtest/gtest.h>

#include "server/http_status.h"
#include "server/process_probe.h"
#include "support/log.h"
#include "testkit/loopback_http_server.h"

namespace engine::opencode_http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::LoopbackHttpServer;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

std::string compact(const std::vector<McpStatus>& list) {
  support::Json json = support::Json::array();
  for (const auto& s : list) json.push_back(to_json(s));
  return support::to_compact(json);
}

std::string compact(const std::vector<LspStatus>& list) {
  support::Json json = support::Json::array();
  for (const auto& s : list) json.push_back(to_json(s));
  return support::to_compact(json);
}

// Both compact() overloads have to stand above this template: they sit in an unnamed namespace,
// where argument-dependent lookup would not find them at instantiation. The "error: " prefix lets
// a table row expect a list or a message in the same column.
template <class T>
std::string outcome(const support::Result<T>& result) {
  return result ? compact(*result) : "error: " + result.error().text;
}

TEST(McpStatusTest, ParsesSortsAndRejects) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Entries come out in byte order of their names, capitals first: b, a, B, A becomes A, B, a, b.
  // A missing or null status reads as "unknown", and unknown fields are ignored. A server name
  // that occurs twice keeps its later entry, while a field repeated within one entry is an error.
  // The 3 in {"x":{"status":3}} is character 16 and is reported there, but a wrong opening bracket
  // is reported one column early: 5 for the [ at 6.
  const std::vector<Case> cases = {
      {"{}", "[]"},
      {R"({"probe":{}})", R"([{"name":"probe","status":"unknown","error":null}])"},
      {R"({"b":{"status":"connected"},"a":{"status":"failed","error":"boom"},"B":{"status":null},"A":{"extra":[1]}})",
       R"([{"name":"A","status":"unknown","error":null},{"name":"B","status":"unknown","error":null},)"
       R"({"name":"a","status":"failed","error":"boom"},{"name":"b","status":"connected","error":null}])"},
      {R"({"x":{"status":"first"},"y":{},"x":{"status":"second"}})",
       R"([{"name":"x","status":"second","error":null},{"name":"y","status":"unknown","error":null}])"},
      {"[]", "error: invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"x":{"status":"a","status":"b"}})",
       "error: duplicate field `status` at line 1 column 27"},
      {R"({"x":{"status":3}})",
       "error: invalid type: integer `3`, expected a string at line 1 column 16"},
      {R"({"x":[]})", "error: invalid type: sequence, expected struct Entry at line 1 column 5"},
      {R"({"x":{}} trailing)", "error: trailing characters at line 1 column 10"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_mcp_status(c.body)), c.expected) << c.body;
}

TEST(LspStatusTest, ParsesInOrderWithPositionalIds) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // A missing id is made from the zero-based position in the whole array, not from a count of
  // unnamed entries: the third element, {}, becomes lsp-2. state stands in when status is absent
  // or null, but an empty status is a value and is kept, so "x" is not used for ts.
  const std::vector<Case> cases = {
      {"[]", "[]"},
      {R"([{"state":"starting"},{"id":"ts","status":"","state":"x"},{},{"id":"py","status":null,"state":"ready"}])",
       R"([{"id":"lsp-0","status":"starting"},{"id":"ts","status":""},{"id":"lsp-2","status":null},)"
       R"({"id":"py","status":"ready"}])"},
      {"{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"id":1}])", "error: invalid type: integer `1`, expected a string at line 1 column 8"},
      {R"([{"id":"a","id":"b"}])", "error: duplicate field `id` at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_lsp_status(c.body)), c.expected) << c.body;
}

TEST(ToolsStatusTest, JsonHasMcpThenLsp) {
  const ToolsStatus status{.mcp = {{.name = "m", .status = "connected", .error = std::nullopt}},
                           .lsp = {{.id = "lsp-0", .status = std::nullopt}}};
  // Comparing text instead of parsed JSON makes the key order part of what is checked, as is
  // writing an empty optional as null instead of leaving the key out.
  EXPECT_EQ(support::to_compact(to_json(status)),
            R"({"mcp":[{"name":"m","status":"connected","error":null}],)"
            R"("lsp":[{"id":"lsp-0","status":null}]})");
}

TEST(StatusTextTest, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

class OpencodeHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps two simultaneous runs of this binary from writing to the same log.
    s_log = fs::temp_directory_path() / ("gk-opencode-http-" + std::to_string(::getpid()) + ".log");
    logx::init(s_log);
  }
  static void TearDownTestSuite() { fs::remove(s_log); }

  // Log lines written under "tools" since the test began.
  std::vector<std::string> tools_lines() const {
    std::vector<std::string> lines;
    // m_log_start is a byte offset and substr throws if it lies past the end, so the file must not
    // shrink during a test.
    std::istringstream in(testing_support::read_text(s_log).substr(m_log_start));
    std::string line;
    std::string current;
    bool in_tools = false;
    // A logged body may span lines: a line belongs to the entry before it unless it starts one.
    while (std::getline(in, line)) {
      // An entry begins with twelve characters, the third a colon, then a space and a bracketed
      // tag. The size test comes first to keep the index reads inside the line. A body line such
      // as "line2" is too short and joins the entry before it.
      const bool starts_entry =
          line.size() > 13 && line[2] == ':' && line[12] == ' ' && line[13] == '[';
      if (starts_entry) {
        // An entry is known to be complete only when the next one starts; the last has no
        // successor and is stored after the loop.
        if (in_tools) lines.push_back(current);
        // Asking for position 12 makes the tag count only in its own place, not when a message
        // happens to contain it.
        in_tools = line.find(" [tools] ") == 12;
        current = line.substr(line.find("] ") + 2);
      } else {
        current += "\n" + line;
      }
    }
    if (in_tools) lines.push_back(current);
    return lines;
  }

  void SetUp() override { m_log_start = testing_support::read_text(s_log).size(); }

  static inline fs::path s_log;
  size_t m_log_start = 0;
};

TEST_F(OpencodeHttpTest, GetTextAnswersBodiesOfSuccessAndLogsEveryResponse) {
  // The body has 404 characters, and the log is expected to keep the first 400: 398 letters and
  // both two-byte ones. A limit of 400 bytes would drop the second of them. The caller still gets
  // the whole body.
  const std::string long_body = std::string(398, 'a') + "\u00e9\u00e9" + "tail";
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/ok") return ScriptedResponse{.body = "line1\nline2"};
    if (r.target == "/long") return ScriptedResponse{.body = long_body};
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    // The byte 0xff cannot occur in UTF-8, so both the caller and the log get U+FFFD in its place.
    if (r.target == "/bad-bytes")
      return ScriptedResponse{.body =
                                  "a\xff"
                                  "b"};
    return ScriptedResponse{.status = 500, .body = "{\"error\":\"down\"}"};
  });
  const std::string base = server.base_url();

  EXPECT_EQ(get_text(base + "/ok").value(), "line1\nline2");
  EXPECT_EQ(get_text(base + "/long").value(), long_body);
  EXPECT_EQ(get_text(base + "/bad-bytes").value(), "a\uFFFDb");
  EXPECT_EQ(get_text(base + "/fail").error().text, "HTTP 500 Internal Server Error");

  EXPECT_EQ(tools_lines(),
            (std::vector<std::string>{
                "GET " + base + "/ok -> 200 OK body=line1\nline2",
                "GET " + base + "/long -> 200 OK body=" + std::string(398, 'a') + "\u00e9\u00e9",
                "GET " + base + "/bad-bytes -> 200 OK body=a\uFFFDb",
                "GET " + base + "/fail -> 500 Internal Server Error body={\"error\":\"down\"}",
            }));
}

TEST_F(OpencodeHttpTest, TransportFailuresAreTheClientsTextAndNotLogged) {
  std::string closed;
  {
    // The server lives just long enough to be given a port; once the block ends nothing listens at
    // the saved address.
    LoopbackHttpServer gone([](const auto&) { return ScriptedResponse{}; });
    closed = gone.base_url();
  }
  auto refused = get_text(closed + "/mcp");
  ASSERT_FALSE(refused);
  // Leaving out the first letter accepts both "Connect" and "connect".
  EXPECT_NE(refused.error().text.find("onnect"), std::string::npos) << refused.error();

  LoopbackHttpServer slow(
      [](const auto&) { return ScriptedResponse{.body = "{}", .delay = 1500ms}; });
  auto timed_out = get_text(slow.base_url() + "/mcp", 200ms);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().text.find("timed out"), std::string::npos) << timed_out.error();
  EXPECT_FALSE(post(slow.base_url(), "/mcp/x/connect", 200ms));
  EXPECT_TRUE(tools_lines().empty());
}

TEST_F(OpencodeHttpTest, PostSendsAnEmptyJsonObjectToBasePlusPath) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    // The target is compared undecoded, so this branch is reached only if post sends %20 as given,
    // neither decoded nor escaped again to %2520. A 204 without a body must count as success.
    if (r.target == "/mcp/my%20server/connect") return ScriptedResponse{.status = 204, .body = ""};
    return ScriptedResponse{.status = 404, .body = "nope"};
  });
  EXPECT_TRUE(post(server.base_url(), "/mcp/my%20server/connect"));
  EXPECT_EQ(post(server.base_url(), "/mcp/other/disconnect").error().text, "HTTP 404 Not Found");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].target, "/mcp/other/disconnect");
  // Neither the 204 nor the 404 leaves a line: unlike get_text, post does not log the replies it
  // gets.
  EXPECT_TRUE(tools_lines().empty());
}

TEST_F(OpencodeHttpTest, StatusReadersAskTheirPathsAndPassErrorsOn) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/mcp")
      return ScriptedResponse{.body = R"({"z":{"status":"connected"},"a":{}})"};
    if (r.target == "/lsp") return ScriptedResponse{.body = R"([{"id":"ts","state":"ready"}])"};
    return ScriptedResponse{.status = 404, .body = ""};
  });
  EXPECT_EQ(
      outcome(mcp_status(server.base_url())),
      R"([{"name":"a","status":"unknown","error":null},{"name":"z","status":"connected","error":null}])");
  EXPECT_EQ(outcome(lsp_status(server.base_url())), R"([{"id":"ts","status":"ready"}])");
  // The path is appended to the base, giving /missing/mcp and a 404. Its empty body would parse to
  // an EOF error, so this text shows that the HTTP error is passed on before any parsing.
  EXPECT_EQ(outcome(mcp_status(server.base_url() + "/missing")), "error: HTTP 404 Not Found");
}

}  // namespace
}  // namespace engine::opencode_http
