/*
 * Drives Telemetry against a loopback HTTP server and a temporary folder. Events and page views
 * become JSON posts, handed to a launcher that the test supplies, so a send can run inline, on a
 * thread or not at all. Whether sending is on is remembered by a marker file in the folder: its
 * presence means off. Building a second Telemetry on the same folder stands for the next start of
 * the program.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "support/log.h"
#include "testkit/loopback_http_server.h"
#include "testkit/without_file_override.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackHttpServer;
using testkit::ScriptedResponse;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Grovekeep/0.2.0";

Settings test_settings(std::string endpoint) {
  return Settings{.endpoint = std::move(endpoint),
                  .website = "0b9f3c52-7e1a-4d2b-9c6f-5a8e1d3b7f20",
                  .hostname = "grovekeep.desktop",
                  .user_agent = std::string(kUserAgent),
                  .version = "0.2.0"};
}

// Runs the send before event() or pageview() returns, so a test can look at the server's requests
// or the log straight away.
void run_inline(std::function<void()> task) { task(); }

class TelemetryTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run in parallel out of each other's folders. A
  // folder left by an earlier process with the same id is removed first, since an old marker would
  // switch sending off.
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("gk-telemetry-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path marker() const { return m_dir / "telemetry-opt-out"; }
  // Writes one byte, while set_enabled(false) leaves an empty file: the marker's presence counts,
  // not its content. The temporary stream closes at the end of the statement, so the file is
  // complete on return.
  void create_marker() const { std::ofstream(marker()).put('x'); }

  fs::path m_dir;
};

TEST_F(TelemetryTest, EventDataStartsWithVersionAndMergesObjectProperties) {
  struct Case {
    const char* label;
    std::optional<support::Json> properties;
    const char* data;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, R"({"version":"0.2.0"})"},
      {"text", support::Json("branch"), R"({"version":"0.2.0"})"},
      {"number", support::Json(7), R"({"version":"0.2.0"})"},
      {"array", support::Json::array({1, 2}), R"({"version":"0.2.0"})"},
      {"null", support::Json(nullptr), R"({"version":"0.2.0"})"},
      {"object keeps caller order", support::Json::parse(R"({"source":"pr","a":1,"b":[true]})"),
       R"({"version":"0.2.0","source":"pr","a":1,"b":[true]})"},
      {"version replaced in first place",
       support::Json::parse(R"({"mode":"autofix","version":"9"})"),
       R"({"version":"9","mode":"autofix"})"},
  };
  // event_payload builds the JSON without sending it, so no endpoint is needed here.
  Telemetry telemetry(m_dir, test_settings(""), run_inline);
  for (const auto& c : cases) {
    const support::Json payload =
        telemetry.event_payload("session_created", "/session", c.properties);
    // Compares the serialized text, so the order of keys counts too. A caller's "version" replaces
    // the value but keeps the first place: {"mode":"autofix","version":"9"} gives
    // {"version":"9","mode":"autofix"}. Properties that are not an object add nothing.
    EXPECT_EQ(support::to_compact(payload),
              std::string(R"({"website":"0b9f3c52-7e1a-4d2b-9c6f-5a8e1d3b7f20",)"
                          R"("hostname":"grovekeep.desktop","language":"en","url":"/session",)"
                          R"("title":"Grovekeep","name":"session_created","data":)") +
                  c.data + "}")
        << c.label;
  }
}

TEST_F(TelemetryTest, PostsEventsAndPageViewsAsTypeEvent) {
  LoopbackHttpServer analytics([](const auto&) { return ScriptedResponse{.body = "{}"}; });
  Telemetry telemetry(m_dir, test_settings(analytics.base_url()), run_inline);

  telemetry.event("autofix_run", "/session", support::Json::parse(R"({"mode":"superfix"})"));
  telemetry.pageview("/settings");

  const auto requests = analytics.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/send");
    EXPECT_EQ(r.header("User-Agent"), kUserAgent);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(
      requests[0].body,
      R"({"type":"event","payload":{"website":"0b9f3c52-7e1a-4d2b-9c6f-5a8e1d3b7f20",)"
      R"("hostname":"grovekeep.desktop","language":"en","url":"/session","title":"Grovekeep",)"
      R"("name":"autofix_run","data":{"version":"0.2.0","mode":"superfix"}}})");
  // A page view has the same envelope and type as an event, but its payload carries neither "name"
  // nor "data".
  EXPECT_EQ(requests[1].body,
            R"({"type":"event","payload":{"website":"0b9f3c52-7e1a-4d2b-9c6f-5a8e1d3b7f20",)"
            R"("hostname":"grovekeep.desktop","language":"en","url":"/settings",)"
            R"("title":"Grovekeep"}})");
}

TEST_F(TelemetryTest, MarkerAtStartKeepsSendingOffUntilSwitchedOn) {
  create_marker();
  LoopbackHttpServer analytics([](const auto&) { return ScriptedResponse{}; });
  Telemetry telemetry(m_dir, test_settings(analytics.base_url()), run_inline);

  EXPECT_FALSE(telemetry.enabled());
  telemetry.event("app_open", "/");
  telemetry.pageview("/");
  // The sends would have run inline, so an empty list means none was made, not that one is still
  // on its way.
  EXPECT_TRUE(analytics.requests().empty());

  ASSERT_TRUE(telemetry.set_enabled(true));
  EXPECT_FALSE(fs::exists(marker()));
  telemetry.pageview("/home");
  ASSERT_EQ(analytics.requests().size(), 1u);
  EXPECT_NE(analytics.requests()[0].body.find(R"("url":"/home")"), std::string::npos);
}

TEST_F(TelemetryTest, SwitchRewritesMarkerForNextStart) {
  {
    Telemetry telemetry(m_dir, test_settings(""), run_inline);
    EXPECT_TRUE(telemetry.enabled());
    ASSERT_TRUE(telemetry.set_enabled(true));  // no marker yet: stays absent
    EXPECT_FALSE(fs::exists(marker()));

    ASSERT_TRUE(telemetry.set_enabled(false));
    EXPECT_FALSE(telemetry.enabled());
    ASSERT_TRUE(fs::exists(marker()));
    EXPECT_EQ(fs::file_size(marker()), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(marker().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A new object has only the folder to go by, so this shows that the choice was stored and not
  // just held in memory.
  EXPECT_FALSE(Telemetry(m_dir, test_settings(""), run_inline).enabled());
  {
    Telemetry telemetry(m_dir, test_settings(""), run_inline);
    ASSERT_TRUE(telemetry.set_enabled(true));
  }
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(Telemetry(m_dir, test_settings(""), run_inline).enabled());
}

// Only the folder's flush after the marker's rename fails (it cannot be opened for reading): the
// marker is in place, so the switch is done, now and at the next start.
TEST_F(TelemetryTest, TurningOffWhereTheFolderCannotBeFlushedIsOffNowAndAtTheNextStart) {
  Telemetry telemetry(m_dir, test_settings(""), run_inline);
  // Write and search without read: files can be created and renamed inside, but the folder itself
  // cannot be opened for reading.
  fs::permissions(m_dir, fs::perms(0300));
  support::Status switched;
  {
    testkit::WithoutFileOverride as_its_owner;
    switched = telemetry.set_enabled(false);
  }
  // Restored before the assertions, because a failed ASSERT leaves the test at once and TearDown
  // must still be able to empty the folder.
  fs::permissions(m_dir, fs::perms(0755));
  ASSERT_TRUE(switched.has_value()) << switched.error();
  EXPECT_FALSE(telemetry.enabled());
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(Telemetry(m_dir, test_settings(""), run_inline).enabled());
}

TEST_F(TelemetryTest, ASwitchTheMarkerCannotRecordFailsAndChangesNothing) {
  struct Case {
    std::string name;
    bool marker_before;
    bool switch_to;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"off, in a folder that cannot be written", false, false,
       "failed to write " + marker().string() + ": Permission denied"},
      {"on, with the marker in a folder that cannot be written", true, true,
       "failed to remove " + marker().string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    // Both cases share one folder, so a marker from the case before is cleared first. Removing a
    // file that does not exist is no error here.
    fs::remove(marker());
    if (c.marker_before) create_marker();
    Telemetry telemetry(m_dir, test_settings(""), run_inline);
    // Read and search without write: the marker can still be seen, but no entry can be added or
    // removed. The mode is changed after the Telemetry is built, so only the switch meets the
    // locked folder.
    fs::permissions(m_dir, fs::perms(0555));
    support::Status switched;
    {
      testkit::WithoutFileOverride as_its_owner;
      switched = telemetry.set_enabled(c.switch_to);
    }
    fs::permissions(m_dir, fs::perms(0755));
    ASSERT_FALSE(switched.has_value()) << c.name;
    EXPECT_EQ(switched.error().text, c.error) << c.name;
    // Each case asks for the opposite of the current state, so the old state here shows that the
    // failed switch did not take effect in memory either.
    EXPECT_EQ(telemetry.enabled(), !c.marker_before) << c.name;
    EXPECT_EQ(fs::exists(marker()), c.marker_before) << c.name;
    // The next start agrees with what the switch still shows.
    EXPECT_EQ(Telemetry(m_dir, test_settings(""), run_inline).enabled(), !c.marker_before)
        << c.name;
  }
}

TEST_F(TelemetryTest, NoEndpointStartsNoSend) {
  std::atomic<int> launched = 0;
  // Counts launches and drops the task. With an empty endpoint the launcher must not be called at
  // all, even though sending stays enabled.
  Telemetry telemetry(m_dir, test_settings(""), [&](std::function<void()>) { ++launched; });
  telemetry.event("app_open", "/");
  telemetry.pageview("/");
  EXPECT_TRUE(telemetry.enabled());
  EXPECT_EQ(launched.load(), 0);
}

TEST_F(TelemetryTest, SendsInBackgroundWithoutWaiting) {
  LoopbackHttpServer analytics([](const auto&) {
    return ScriptedResponse{.body = "{}", .delay = std::chrono::milliseconds(300)};
  });
  // Declared outside the block so that the threads can be joined after the Telemetry is gone. The
  // response takes 300 ms, so a send may still be waiting when the block ends, and its task has to
  // work without that object.
  std::vector<std::thread> tasks;
  {
    Telemetry telemetry(m_dir, test_settings(analytics.base_url()),
                        [&](std::function<void()> task) { tasks.emplace_back(std::move(task)); });
    telemetry.event("app_open", "/");
    // The thread may not even have begun its request at this point. One request is expected either
    // way, so the switch decides when event() is called, not when the task runs.
    ASSERT_TRUE(telemetry.set_enabled(false));  // a send already in flight still goes out
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(analytics.requests().size(), 1u);
}

// Gives an empty string when the file cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(TelemetryTest, LogsTransportFailuresButNotErrorStatuses) {
  const fs::path log_file = m_dir / "log.txt";
  logx::init(log_file);

  // A 500 is still an answer from the server, so the request is counted and nothing is logged.
  // This half comes first because both halves share one log file, and the failure below adds the
  // very tag that must be absent here.
  LoopbackHttpServer analytics(
      [](const auto&) { return ScriptedResponse{.status = 500, .body = "{}"}; });
  Telemetry rejected(m_dir, test_settings(analytics.base_url()), run_inline);
  rejected.event("app_open", "/");
  EXPECT_EQ(analytics.requests().size(), 1u);
  EXPECT_EQ(read_file(log_file).find("[telemetry]"), std::string::npos);

  // A port that was just free: nothing listens there.
  std::string closed_endpoint;
  {
    // The server lives only for this block; its address is kept for a connection that finds no
    // listener.
    LoopbackHttpServer gone([](const auto&) { return ScriptedResponse{}; });
    closed_endpoint = gone.base_url();
  }
  Telemetry unreachable(m_dir, test_settings(closed_endpoint), run_inline);
  unreachable.event("app_open", "/");
  EXPECT_NE(read_file(log_file).find("[telemetry] send failed: "), std::string::npos);
}

}  // namespace
}  // namespace telemetry
