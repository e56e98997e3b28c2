// The updater against a loopback HTTPS release host: what is offered, what is installed, and
// every package that must be refused with the running executable left as it was.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/bridge_client.h"
#include "bridge/bridge_server.h"
#include "bridge/recording_app_host.h"
#include "commands/dispatcher.h"
#include "shell/opener.h"
#include "shell/test_assets.h"
#include "support/log.h"
#include "support/process/process.h"
#include "support/runtime.h"
#include "testkit/eventually.h"
#include "updater/install_place.h"
#include "updater/minisign.h"
#include "updater/release_manifest.h"
#include "updater_fixture.h"

namespace updater_test {
namespace {

using support::Json;

// A core's bridge that serves nothing but the shell's operations, over `updater`, and a page
// signed in to it, as the page calls the updater.
class PageOnBridge {
 public:
  // A constructor cannot use ASSERT, so each failure is put in `error` and ends the set-up there;
  // a test asserts that it is empty before it touches `page`. The order is fixed: the port, boot
  // URL and origin come from the opened bridge, and the connection needs the cookie that the boot
  // code is exchanged for. Port 0 lets the system choose a free port.
  explicit PageOnBridge(updater::Updater& updater, bridge::AppHost* app = nullptr) {
    auto opened = bridge::BridgeServer::open(
        bridge::BridgeOptions{.port = 0, .app = app, .updater = &updater}, m_runtime, m_dispatcher,
        m_assets, m_opener);
    if (!opened) {
      error = opened.error().text;
      return;
    }
    m_bridge = std::move(*opened);
    m_bridge->start();
    const uint16_t port = m_bridge->port();
    const std::string url = m_bridge->boot_url();
    auto cookie = bridge_test::redeem(port, url.substr(url.find("/?boot=")));
    if (!cookie) {
      error = "the boot code was not taken";
      return;
    }
    page = std::make_unique<bridge_test::BridgeClient>(
        port, bridge_test::UpgradeHeaders{.host = "127.0.0.1:" + std::to_string(port),
                                          .origin = m_bridge->origin(),
                                          .cookie = cookie});
    // `page` is set even when the connection failed, so a non-null pointer does not show that the
    // page is usable.
    if (!page->connected()) error = "the page could not connect";
  }

  std::string error;  // why there is no page; empty once it is connected

 private:
  // Declaration order matters from here on: the dispatcher is built from the services and runtime,
  // the asset set from the pages, and the bridge is handed all of these, so it is declared after
  // them and destroyed before them.
  support::Runtime m_runtime;
  commands::Services m_services;
  commands::Dispatcher m_dispatcher{m_services, m_runtime};
  shell_test::TestAssets m_pages{{{"/index.html", "<html></html>"}}};
  shell::AssetSet m_assets{m_pages.files()};
  // Reports success without opening anything, so no test can start a program on the machine.
  shell::Opener m_opener{[](const shell::OpenPlan&) -> support::Status { return {}; }};
  std::unique_ptr<bridge::BridgeServer> m_bridge;

 public:
  // Declared after the bridge so that it is destroyed first and the client is gone before its
  // server.
  std::unique_ptr<bridge_test::BridgeClient> page;
};

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    std::string on_feed;
    bool offered;
  };
  // The running version is 0.2.0. By semantic versioning 0.2.1-rc.1 ranks above it, because 0.2.1
  // does, while 0.2.0-rc.9 is a pre-release and ranks below it. Build metadata does not count,
  // which makes 0.2.0+rebuild equal and therefore not newer.
  const std::vector<Case> cases = {
      {"0.3.0", true},       {"0.2.1", true},          {"1.0.0", true},
      {"0.2.1-rc.1", true},  {"0.2.0", false},         {"0.1.9", false},
      {"0.2.0-rc.9", false}, {"0.2.0+rebuild", false}, {"0.0.1", false},
  };
  for (const auto& c : cases) {
    publish(c.on_feed, new_build, signed_as(new_build, c.on_feed));
    // A new updater for each case, so that an offer found in an earlier one cannot influence the
    // refusal checked below.
    updater::Updater updater(config());
    auto offer = updater.check();
    // Two layers: the outer result says whether the check worked, the inner optional whether it
    // found an update. An older version on the feed is a successful check with nothing in it, not
    // an error.
    ASSERT_TRUE(offer.has_value()) << c.on_feed << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.on_feed;
    if (*offer) {
      EXPECT_EQ((*offer)->version, c.on_feed);
    }
    if (!c.offered) {
      // What was never offered cannot be installed, whatever the page sends.
      EXPECT_EQ(updater.install(c.on_feed).error().text,
                "No update to version " + c.on_feed + " was found; check for updates first");
    }
  }
  EXPECT_EQ(installed(), kOldBuild);
}

TEST_F(UpdaterTest, InstallsExactlyTheVerifiedBytesInPlace) {
  // Bytes of every value, so nothing on the way treats the package as text.
  std::string filler;
  for (int i = 0; i < 256 * 64; ++i) filler.push_back(static_cast<char>(i % 256));
  const std::string package = release_build("Grovekeep 0.3.0", filler);
  struct Case {
    mode_t old_mode;
    mode_t new_mode;  // the old permission bits, never a set-id or sticky bit
  };
  // The last three octal digits survive and the leading one is dropped: 04755 becomes 0755 and
  // 02750 becomes 0750.
  const std::vector<Case> cases = {
      {0755, 0755}, {0700, 0700}, {04755, 0755}, {02750, 0750}, {06755, 0755}, {01755, 0755},
  };
  for (const auto& c : cases) {
    // The contents go in before the mode is set, because writing to a file can clear its set-id
    // bits and the case would then no longer start from old_mode.
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    ASSERT_EQ(::chmod(executable.c_str(), c.old_mode), 0);
    // The fixture's observer appends to this list, so the steps of the previous case would
    // otherwise be counted again.
    steps.clear();
    auto status = offer_and_install(package, signed_as(package, "0.3.0"), config());
    ASSERT_TRUE(status.has_value()) << std::oct << c.old_mode << ": " << status.error();
    EXPECT_EQ(installed(), package);
    struct stat st {};
    ASSERT_EQ(::stat(executable.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits as well as the permissions. With 0777 a
    // 04755 that was carried over would look like the expected 0755.
    EXPECT_EQ(st.st_mode & 07777, c.new_mode) << std::oct << c.old_mode;
    EXPECT_EQ(steps, (std::vector<updater::InstallStep>{
                         updater::InstallStep::Verified, updater::InstallStep::Written,
                         updater::InstallStep::Linked, updater::InstallStep::Swapped}));
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"});
  }
}

TEST_F(UpdaterTest, AnUnsoundPackageIsNeverInstalled) {
  const std::string version = "0.3.0";
  // The bytes run from 01 to 08, but a key id is written out last byte first, so the error text
  // below shows 0807060504030201.
  const std::string wrong_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // A second key pair. Signing with it under the fixture's key id gets past the comparison of ids,
  // so that the signature itself has to give it away.
  const TestReleaseKey stranger;
  struct Case {
    std::string name;
    std::string minisig;
    Route route;  // the package's answer; its body defaults to new_build
    std::string error;
  };
  // Each case has a fault of its own and expects the message for it. Some minisigs also lack a
  // platform in their trusted comment; their expected errors show that the key id, the algorithm
  // and both signatures are judged before that comment's contents. An empty route is filled with
  // new_build by publish(). In the cut-short case all the signed bytes arrive but 100 more were
  // announced, and that alone is refused; the shorter file announces nothing wrong, so its 12
  // bytes are caught by the signature.
  const std::vector<Case> cases = {
      {"signature over other bytes",
       signed_as(kOldBuild + "x", version),
       {},
       "The update's signature does not match the downloaded package"},
      {"signed by another key under our key id",
       stranger.sign(new_build, {.trusted_comment = "version:0.3.0"}, key.key_id_bytes()),
       {},
       "The update's signature does not match the downloaded package"},
      {"wrong key id",
       key.sign(new_build, {.trusted_comment = "version:0.3.0"}, wrong_id),
       {},
       "The update was signed with key 0807060504030201, not with Grovekeep's release key " +
           updater::key_id_text(updater::parse_builtin_public_key(key.builtin())->key_id)},
      {"changed trusted comment",
       key.sign(new_build,
                {.trusted_comment = "version:0.1.0", .altered_comment = "version:0.3.0"}),
       {},
       "The update's trusted comment does not match its signature"},
      {"an older signed package offered as newer",
       signed_as(new_build, "0.1.0"),
       {},
       "The update is not signed as version 0.3.0: its trusted comment reads "
       "\"timestamp:1700000000\tfile:grovekeep\tversion:0.1.0\tplatform:" +
           kPlatform + "\""},
      {"signed for another platform",
       signed_as(new_build, version, kOtherPlatform),
       {},
       "The update is not signed for " + kPlatform +
           ": its trusted comment reads \"timestamp:1700000000\tfile:grovekeep\tversion:0.3.0"
           "\tplatform:" +
           kOtherPlatform + "\""},
      {"signed without a platform",
       key.sign(new_build, {.trusted_comment = "version:0.3.0"}),
       {},
       "The update is not signed for " + kPlatform +
           ": its trusted comment reads \"version:0.3.0\""},
      {"legacy signature",
       key.sign(new_build, {.trusted_comment = "version:0.3.0", .algorithm = "Ed"}),
       {},
       "The update's signature is not of the prehashed kind (ED) that Grovekeep accepts"},
      {"download cut short", signed_as(new_build, version),
       Route{.body = new_build, .announced_length = new_build.size() + 100},
       "The download of the update was cut short after " + std::to_string(new_build.size()) +
           " of " + std::to_string(new_build.size() + 100) + " bytes"},
      {"a shorter file served whole", signed_as(new_build, version),
       Route{.body = new_build.substr(0, 12)},
       "The update's signature does not match the downloaded package"},
      {"package missing", signed_as(new_build, version), Route{.status = 404, .body = "gone"},
       "The update could not be downloaded: the server answered HTTP 404"},
  };
  for (const auto& c : cases) {
    publish(version, new_build, c.minisig, c.route);
    steps.clear();
    updater::Updater updater(config());
    auto offer = updater.check();
    // The check succeeds in all of these cases, because the faults show up at install. This also
    // gives install() the offer it insists on; without one it would refuse for a different reason.
    ASSERT_TRUE(offer.has_value() && offer->has_value()) << c.name;
    auto status = updater.install(version);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().text, c.error) << c.name;
    EXPECT_EQ(installed(), kOldBuild) << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    // Verified is the first step reported, so an empty list means that the refusal came before
    // anything was written.
    EXPECT_TRUE(steps.empty()) << c.name;
  }
}

TEST_F(UpdaterTest, ARestartDuringAnInstallIsRefusedAndTheInstallIsAnswered) {
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"));
  // The install stops once its new file is written, beside the old one.
  std::mutex mutex;
  // The observer and the test share the two flags under the mutex: `written` tells the test that
  // the install has stopped, `go_on` lets it continue.
  std::condition_variable changed;
  bool written = false;
  bool go_on = false;
  auto held = config();
  // Called in the middle of install(), so blocking here holds the install itself. The wait gives
  // up the mutex while it sleeps, which lets the test take it to read `written` and set `go_on`.
  held.observer = [&](updater::InstallStep step) {
    if (step != updater::InstallStep::Written) return;
    std::unique_lock lock(mutex);
    written = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
  };
  updater::Updater updater(held);
  bridge_test::RecordingAppHost app;
  // With the recording host a restart the page asks for is noted and its failure callback kept,
  // and the test process itself is not restarted.
  PageOnBridge bridge(updater, &app);
  ASSERT_EQ(bridge.error, "");
  auto& page = *bridge.page;
  auto restarts_asked = [&] { return app.restarts_asked(); };

  // A copy that updates itself tells the page nothing stands in its way.
  EXPECT_EQ(*page.call(9, "shell:updates_blocked"), (Json{{"id", 9}, {"ok", nullptr}}));
  // This check has to precede the install, which accepts a version that a check has offered.
  EXPECT_EQ(*page.call(1, "shell:check_update"), (Json{{"id", 1}, {"ok", {{"version", "0.3.0"}}}}));
  // Sent without waiting for the answer, since that comes when the install ends, and the install
  // ends once this test lets it go on.
  page.send({{"id", 2}, {"cmd", "shell:install_update"}, {"args", {{"version", "0.3.0"}}}});
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so it does not matter if the install reached the
    // step before this thread got here.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return written; }));
  }
  // Request 2 is still open, so the next message is the answer to 3; the answer to 2 is picked up
  // by receive() further down.
  EXPECT_EQ(*page.call(3, "shell:restart"),
            (Json{{"id", 3}, {"err", std::string(updater::kRestartDuringInstall)}}));
  EXPECT_EQ(restarts_asked(), 0u);
  {
    std::lock_guard lock(mutex);
    go_on = true;
    changed.notify_all();
  }
  EXPECT_EQ(*page.receive(), (Json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(installed(), new_build);
  EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"});

  // Done, the restart goes ahead; until it fails, no install starts.
  page.send({{"id", 4}, {"cmd", "shell:restart"}, {"args", Json::object()}});
  // The request has no answer to wait for as long as the restart has not failed, so the host is
  // polled until it has been asked.
  ASSERT_TRUE(testkit::eventually([&] { return restarts_asked() == 1; }));
  EXPECT_EQ(updater.install("0.3.0").error().text, updater::kInstallDuringRestart);
  std::vector<bridge::RestartFailed> taken = app.take_restarts();
  ASSERT_EQ(taken.size(), 1u);
  // Calling the kept callback plays the part of a failed restart: it answers request 4 with this
  // text and frees the updater for installs again.
  taken[0]("Grovekeep could not start it");
  EXPECT_EQ(*page.receive(), (Json{{"id", 4}, {"err", "Grovekeep could not start it"}}));
  // No new check is needed: the offer from the beginning still stands after a completed install
  // and a failed restart.
  EXPECT_TRUE(updater.install("0.3.0").has_value());
}

// A copy the person cannot replace is offered the version with the reason, and neither a direct
// install nor the page's downloads anything: the refusal comes before the package is fetched.
TEST_F(UpdaterTest, ACopyThatCannotReplaceItselfIsToldWhyAndDownloadsNothing) {
  struct Case {
    fs::path executable;
    std::string reason;
  };
  // The place of the executable decides the outcome. Two paths lie in system folders and get the
  // package manager's message, the third gets a message that names its folder.
  const std::vector<Case> cases = {
      {"/usr/bin/grovekeep", std::string(updater::kPackageManagerInstall)},
      {"/usr/lib/grovekeep/grovekeep", std::string(updater::kPackageManagerInstall)},
      // A folder nobody may write, root included.
      {"/proc/self/grovekeep",
       "Installed in /proc/self, which this user cannot change: update it the way it was "
       "installed."},
  };
  const std::string package_path = "/releases/0.3.0/grovekeep";
  for (const auto& c : cases) {
    // A fresh server starts with an empty list of requests, which the count at the end of the case
    // relies on. It has to exist before publish() and config(), since both take their addresses
    // from it.
    server = std::make_unique<HttpsReleaseServer>(*s_certs);
    publish("0.3.0", new_build, signed_as(new_build, "0.3.0"));
    auto placed = config();
    placed.executable = c.executable;
    updater::Updater updater(placed);
    auto offer = updater.check();
    ASSERT_TRUE(offer.has_value()) << c.executable << ": " << offer.error();
    ASSERT_TRUE(offer->has_value()) << c.executable;
    EXPECT_EQ((*offer)->version, "0.3.0");
    // The version is still offered, with the reason beside it, so that the person learns of the
    // update although this copy cannot install it.
    EXPECT_EQ((*offer)->cannot_install, c.reason) << c.executable;
    EXPECT_EQ(updater.install("0.3.0").error().text, c.reason) << c.executable;
    EXPECT_EQ(updater.blocked(), c.reason) << c.executable;

    // No app host is passed, as this test asks for no restart.
    PageOnBridge bridge(updater);
    ASSERT_EQ(bridge.error, "");
    EXPECT_EQ(*bridge.page->call(3, "shell:updates_blocked"), (Json{{"id", 3}, {"ok", c.reason}}));
    EXPECT_EQ(*bridge.page->call(1, "shell:check_update"),
              (Json{{"id", 1}, {"ok", {{"version", "0.3.0"}, {"cannotInstall", c.reason}}}}));
    EXPECT_EQ(*bridge.page->call(2, "shell:install_update", {{"version", "0.3.0"}}),
              (Json{{"id", 2}, {"err", c.reason}}));
    // One manifest request belongs to the direct check and one to the page's. Neither of the two
    // refused installs adds an entry, not even for the package.
    EXPECT_EQ(server->requested(),
              (std::vector<std::string>{"/releases/latest.json", "/releases/latest.json"}))
        << c.executable;
    EXPECT_TRUE(steps.empty()) << c.executable;
  }
  EXPECT_EQ(installed(), kOldBuild);
}

TEST_F(UpdaterTest, OneInstallAtATime) {
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"),
          Route{.body = new_build, .hold_after = 4});
  updater::Updater updater(config());
  // value_or turns a failed check into "no offer", so this one assertion covers both a failure and
  // an empty result.
  ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value());
  support::Status first;
  // `first` is written on this thread and read after join(), so it needs no lock.
  std::thread running([&] { first = updater.install("0.3.0"); });
  // Without this wait the second install could run before the first had begun, and would then be
  // the one that is accepted.
  ASSERT_TRUE(server->wait_until_holding(std::chrono::seconds(30)));
  EXPECT_EQ(updater.install("0.3.0").error().text, "An update is already being installed");
  // Letting go ends the held answer after its 4 bytes, so the first install fails as a download
  // cut short instead of completing.
  server->release();
  running.join();
  EXPECT_EQ(first.error().text, "The download of the update was cut short after 4 of " +
                                    std::to_string(new_build.size()) + " bytes");
  // The failed install no longer blocks the next one.
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"));
  ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value());
  EXPECT_TRUE(updater.install("0.3.0").has_value());
  EXPECT_EQ(installed(), new_build);
}

TEST_F(UpdaterTest, WithoutAHostACheckFindsNothingAndSaysSo) {
  const fs::path log = m_dir.path() / "grovekeep.log";
  // Sends the log to a file in the test's own folder, where the message can be read back. This
  // comes before the check that writes it.
  logx::init(log);
  auto unconfigured = config();
  unconfigured.release_host.clear();
  updater::Updater without_host(unconfigured);
  EXPECT_EQ(without_host.blocked(), std::string(updater::kNoReleaseHost));
  auto offer = without_host.check();
  ASSERT_TRUE(offer.has_value());
  // A missing host is no error for check(): it returns success without an offer, and blocked() is
  // what carries the reason.
  EXPECT_FALSE(offer->has_value());
  // The fixture's server is running and could have answered, so an empty list shows that no
  // request was made.
  EXPECT_TRUE(server->requested().empty());
  EXPECT_NE(
      testkit::read_text(log).find("[updater] no release host is built in; no update check made"),
      std::string::npos)
      << testkit::read_text(log);
}

TEST_F(UpdaterTest, AnUnreadableFeedIsAnErrorAndOffersNothing) {
  struct Case {
    Route feed;
    std::string error;
  };
  // The last body is 2 MiB of spaces, which is not JSON either. Expecting the message about the
  // limit shows that the size is judged before the text is parsed.
  const std::vector<Case> cases = {
      {Route{.status = 404, .body = "no"},
       "The release manifest could not be downloaded: the server answered HTTP 404"},
      {Route{.body = "<html>"}, "The release manifest is not valid: it is not JSON"},
      {Route{.body = std::string(2 * 1024 * 1024, ' ')},
       "The release manifest is larger than the limit of 1 MiB"},
  };
  for (const auto& c : cases) {
    server->route("/releases/latest.json", c.feed);
    updater::Updater updater(config());
    auto offer = updater.check();
    ASSERT_FALSE(offer.has_value()) << c.error;
    EXPECT_EQ(offer.error().text, c.error);
    // A failed check leaves no offer behind, so an install is refused just as if no check had been
    // made.
    EXPECT_EQ(updater.install("0.3.0").error().text,
              "No update to version 0.3.0 was found; check for updates first");
  }
}

// The release signer's own command with the real minisign: its manifest and
// signature are what the updater accepts.
TEST_F(UpdaterTest, AReleaseSignedWithTheSigningCommandInstalls) {
  const fs::path work = m_dir.path() / "release";
  fs::create_directories(work);
  // -G makes a key pair and -W leaves the secret key without a password, so neither this command
  // nor the signing one stops to ask for it. The relative file names are resolved in `work`.
  auto keygen = support::run(
      support::SpawnOptions{.program = "minisign",
                            .args = {"-G", "-W", "-p", "release.pub", "-s", "release.key"},
                            .cwd = work},
      std::chrono::seconds(60));
  ASSERT_TRUE(keygen.ok()) << keygen.describe();
  // The thousand NUL bytes would cut the package short wherever it was handled as a C string.
  const std::string package = release_build("Grovekeep 0.3.0", std::string(1000, '\0'));
  ASSERT_TRUE(testkit::write_text(work / "grovekeep", package));
  const std::string path = "/releases/0.3.0/grovekeep";
  // The script is given the package's URL because its standard output is the finished manifest,
  // which is served below without changes.
  auto signed_release = support::run(
      support::SpawnOptions{.program = std::string(GK_SOURCE_DIR) + "/scripts/sign-release",
                            .args = {"-s", "release.key", "-v", "0.3.0", "-u", server->url(path),
                                     "-p", std::string(updater::current_platform()), "grovekeep"},
                            .cwd = work},
      std::chrono::seconds(60));
  ASSERT_TRUE(signed_release.ok()) << signed_release.describe();
  server->route("/releases/latest.json", Route{.body = signed_release.out});
  server->route(path, Route{.body = package});

  // The fixture's own key did not sign this release. The setting is the Base64 of the whole
  // public-key file, the same form that builtin() gives for the test key.
  auto with_their_key = config();
  with_their_key.public_key = updater_test::base64(testkit::read_text(work / "release.pub"));
  // minisign writes the key id without leading zeros, so the file is not always the same length:
  // what counts is that the setting made from it reads as a key.
  EXPECT_TRUE(updater::parse_builtin_public_key(with_their_key.public_key).has_value());
  updater::Updater updater(with_their_key);
  auto offer = updater.check();
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.3.0");
  auto status = updater.install("0.3.0");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(installed(), package);
}

}  // namespace
}  // namespace updater_test
