// The updater's downloads: a size cap and a time limit, few redirects and only to the hosts it
// trusts, the host's certificate checked and http never spoken.
#include <gtest/gtest.h>

#include <thread>

#include "testkit/loopback_http_server.h"
#include "updater_fixture.h"

namespace updater_test {
namespace {

using support::Json;

TEST_F(UpdaterTest, TheDownloadHasASizeCapAndATimeLimit) {
  std::string big(4096, 'x');
  auto capped = config();
  capped.max_package_bytes = 1024;
  auto limited = config();
  limited.package_time_limit = std::chrono::milliseconds(300);
  struct Case {
    std::string name;
    updater::UpdaterConfig config;
    Route route;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"announced larger than the cap", capped, Route{.body = big},
                   "The update is larger than the limit of 1 KiB"});
  cases.push_back({"larger than the cap, length never announced", capped,
                   Route{.body = big, .without_length = true},
                   "The update is larger than the limit of 1 KiB"});
  cases.push_back({"stalls past the time limit", limited, Route{.body = big, .hold_after = 10},
                   "The download of the update took longer than the limit of 300 ms"});
  for (auto& c : cases) {
    publish("0.3.0", big, signed_as(big, "0.3.0"), c.route);
    updater::Updater updater(c.config);
    ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value()) << c.name;
    auto status = updater.install("0.3.0");
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().text, c.error) << c.name;
    EXPECT_EQ(installed(), kOldBuild) << c.name;
  }
  server->release();
}

TEST_F(UpdaterTest, TheDownloadFollowsOnlyAFewRedirectsAndOnlyToTheHostsItTrusts) {
  // Where an http redirect would lead: it must never be asked.
  testkit::LoopbackHttpServer plain(
      [](const testkit::RecordedRequest&) { return testkit::ScriptedResponse{.body = "x"}; });
  const std::string package_path = "/releases/0.3.0/grovekeep";
  // A chain of `hops` redirects ending at the package.
  auto chain = [&](int hops) {
    for (int i = hops; i >= 1; --i) {
      const std::string next = i == hops ? package_path : "/hop-" + std::to_string(i + 1);
      server->route("/hop-" + std::to_string(i),
                    Route{.status = 302, .body = "", .location = server->url(next)});
    }
    return server->url("/hop-1");
  };
  const std::string port = server->host().substr(server->host().find(':') + 1);
  struct Case {
    std::string name;
    std::function<std::string()> url;  // where the manifest says the package is
    std::string error;                 // empty: installs
  };
  const std::vector<Case> cases = {
      {"five redirects", [&] { return chain(5); }, ""},
      {"six redirects", [&] { return chain(6); },
       "The update could not be downloaded: Maximum (5) redirects followed"},
      {"a redirect to http",
       [&] {
         server->route(
             "/to-http",
             Route{.status = 302,
                   .body = "",
                   .location = "http://127.0.0.1:" + std::to_string(plain.port()) + package_path});
         return server->url("/to-http");
       },
       "The update could not be downloaded: Protocol \"http\" not supported or disabled in "
       "libcurl"},
      {"a host name its certificate does not name",
       [&] { return "https://localhost:" + port + package_path; },
       "The update could not be downloaded: SSL: no alternative certificate subject name matches "
       "target host name 'localhost'"},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    server->route("/releases/latest.json",
                  Route{.body = manifest("0.3.0", c.url(), signed_as(new_build, "0.3.0"))});
    server->route(package_path, Route{.body = new_build});
    updater::Updater updater(config());
    ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value()) << c.name;
    expect_installed_or_refused(updater.install("0.3.0"), c.error, new_build, c.name);
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdaterTest, TheHostsCertificateIsCheckedAndHttpIsNeverSpoken) {
  // A host whose certificate no trusted authority issued.
  HttpsReleaseServer stranger(*s_stranger);
  stranger.route("/releases/latest.json", Route{.body = manifest("0.3.0", stranger.url("/p"),
                                                                 signed_as(new_build, "0.3.0"))});
  auto to_stranger = config();
  to_stranger.release_host = stranger.host();
  EXPECT_EQ(updater::Updater(to_stranger).check().error().text,
            "The release manifest could not be downloaded: SSL certificate problem: unable to get "
            "local issuer certificate");

  // A host that speaks plain HTTP gets a TLS handshake, never a request.
  testkit::LoopbackHttpServer plain(
      [](const testkit::RecordedRequest&) { return testkit::ScriptedResponse{.body = "{}"}; });
  auto to_plain = config();
  to_plain.release_host = "127.0.0.1:" + std::to_string(plain.port());
  auto result = updater::Updater(to_plain).check();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text.starts_with("The release manifest could not be downloaded: "))
      << result.error();
  EXPECT_TRUE(plain.requests().empty());

  // A manifest that points the package at http is refused before any download.
  server->route("/releases/latest.json", Route{.body = manifest("0.3.0", "http://127.0.0.1:1/p",
                                                                signed_as(new_build, "0.3.0"))});
  EXPECT_EQ(updater::Updater(config()).check().error().text,
            "The release manifest is not valid: the package URL must use https");
  EXPECT_EQ(installed(), kOldBuild);
}

}  // namespace
}  // namespace updater_test
