// The whole cycle in a process of its own, the way the application runs it:
// a newer signed release is found, installed and restarted into, and a kill
// at any point of an install leaves an executable that starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/json/json.h"
#include "support/process/process.h"
#include "testkit/temp_dir.h"
#include "updater/https_release_server.h"
#include "updater/release_manifest.h"
#include "updater/test_release_key.h"

namespace {

namespace fs = std::filesystem;
using updater_test::HttpsReleaseServer;
using updater_test::Route;
using updater_test::TestCertificates;
using updater_test::TestReleaseKey;

// SetUp publishes one signed 0.3.0 release and puts the 0.2.0 build at the install path. A test
// then runs that executable through start(), reads its output to the end with lines_of() and
// collects its exit with wait().
class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(certs.error, "");
    server = std::make_unique<HttpsReleaseServer>(certs);
    fs::create_directories(app_dir);
    fs::copy_file(GK_CYCLE_OLD, executable);
    const std::string package = testkit::read_text(GK_CYCLE_NEW);
    ASSERT_FALSE(package.empty());
    const std::string minisig = key.sign(
        package,
        {.trusted_comment = "timestamp:1700000000\tfile:grovekeep\tversion:0.3.0\tplatform:" +
                            std::string(updater::current_platform())});
    // The signature field is the Base64 of the whole minisig text, whose own lines already hold
    // Base64, so the signature is encoded twice.
    server->route("/releases/latest.json",
                  Route{.body = support::to_compact(
                            support::Json{{"version", "0.3.0"},
                                          {"platforms",
                                           {{std::string(updater::current_platform()),
                                             {{"url", server->url("/releases/0.3.0/grovekeep")},
                                              {"signature", updater_test::base64(minisig)}}}}}})});
    server->route("/releases/0.3.0/grovekeep", Route{.body = package});
  }

  std::vector<std::string> update_args() const {
    return {"--host", server->host(), "--ca", certs.ca.string(), "--key", key.builtin()};
  }

  // Returns null, with a failure recorded, when the process cannot be started, so callers check
  // the pointer before using it.
  std::unique_ptr<support::Child> start(std::vector<std::string> args) {
    auto child = support::Child::spawn(support::SpawnOptions{.program = executable.string(),
                                                             .args = std::move(args),
                                                             .stderr_mode = support::Stdio::Null});
    EXPECT_TRUE(child.has_value()) << child.error();
    return child ? std::move(*child) : nullptr;
  }

  // Reads until the stream fails (no outer value) or ends (inner optional empty). A child that
  // restarts in place keeps its output, so the lines of both versions arrive in one list.
  static std::vector<std::string> lines_of(support::Child& child) {
    std::vector<std::string> lines;
    while (true) {
      auto line = child.out().read_line();
      if (!line || !*line) break;
      lines.push_back(**line);
    }
    return lines;
  }

  // What the executable at the install path says when started plainly.
  std::vector<std::string> plain_start() {
    // Without a host the program removes what a killed install left, prints its version and exits
    // 0. The folder check after a kill depends on that removal, so it comes after this call.
    auto child = start({});
    if (!child) return {};
    auto lines = lines_of(*child);
    (void)child->wait();
    return lines;
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir))
      names.push_back(entry.path().filename());
    return names;
  }

  // Declared first because the certificates and paths below are built from it, and so that the
  // folder outlives the server.
  testkit::TempDir m_dir{"gk-update-cycle"};
  TestCertificates certs = TestCertificates::make(m_dir.path(), "cycle");
  fs::path app_dir = m_dir.path() / "app";
  fs::path executable = app_dir / "grovekeep";
  TestReleaseKey key;
  std::unique_ptr<HttpsReleaseServer> server;
};

TEST_F(UpdateCycleTest, ANewerReleaseIsFoundInstalledAndRestartedInto) {
  auto child = start(update_args());
  ASSERT_NE(child, nullptr);
  // The same process, restarted into the new executable, checks again and finds itself current.
  EXPECT_EQ(lines_of(*child),
            (std::vector<std::string>{"running 0.2.0", "offered 0.3.0", "installed",
                                      "running 0.3.0", "offered nothing"}));
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  // Code 0 comes from the "offered nothing" branch; a failed check, install or restart returns 1.
  EXPECT_EQ(std::get<support::Exited>(*status).code, 0);
  EXPECT_EQ(plain_start(), std::vector<std::string>{"running 0.3.0"});
}

TEST_F(UpdateCycleTest, AKillDuringAnInstallLeavesAVersionThatStarts) {
  struct Case {
    std::string kill_at;  // an install step, or "download" for the middle of the download
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"download", "running 0.2.0"}, {"verified", "running 0.2.0"}, {"written", "running 0.2.0"},
      {"linked", "running 0.2.0"},   {"swapped", "running 0.3.0"},
  };
  for (const auto& c : cases) {
    // An install that reached its swap leaves 0.3.0 at this path, so each case puts the old build
    // back. SetUp's copy is already there, hence the overwrite.
    fs::copy_file(GK_CYCLE_OLD, executable, fs::copy_options::overwrite_existing);
    auto args = update_args();
    const std::string package = testkit::read_text(GK_CYCLE_NEW);
    // No install step falls inside the download, so here the server holds its answer at half the
    // package, byte 500 of 1000, and the test does the killing.
    if (c.kill_at == "download") {
      server->route("/releases/0.3.0/grovekeep",
                    Route{.body = package, .hold_after = package.size() / 2});
    } else {
      server->route("/releases/0.3.0/grovekeep", Route{.body = package});
      args.insert(args.end(), {"--kill-at", c.kill_at});
    }
    auto child = start(args);
    ASSERT_NE(child, nullptr);
    if (c.kill_at == "download") {
      ASSERT_TRUE(server->wait_until_holding(std::chrono::seconds(30)));
      child->kill();
    }
    auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << c.kill_at;
    // An install that failed by itself would exit with 1 and also leave 0.2.0 in place; requiring
    // a signal keeps that from passing as a kill.
    ASSERT_TRUE(std::holds_alternative<support::Signaled>(*status)) << c.kill_at;
    EXPECT_EQ(plain_start(), std::vector<std::string>{c.starts}) << c.kill_at;
    // The new file a kill left under its temporary name is gone after that start.
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.kill_at;
  }
  // Lets go of the answer held for the download case before the fixture takes the server down.
  server->release();
}

}  // namespace
