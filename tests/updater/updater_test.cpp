// The updater against a loopback HTTPS release host with a throw-away
// certificate authority and a key made for the test: what is offered, what
// is installed, and every way an install must fail with the running
// executable left as it was. Release packages are a real executable of this
// machine (fake_release.cpp) that answers --version as its trailer says.
#include "updater/updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/bridge_client.h"
#include "commands/dispatcher.h"
#include "updater/https_release_server.h"
#include "bridge/bridge_server.h"
#include "updater/executable_format.h"
#include "updater/minisign.h"
#include "shell/opener.h"
#include "updater/release_manifest.h"
#include "support/json/json.h"
#include "support/log.h"
#include "support/process/process.h"
#include "support/runtime.h"
#include "shell/test_assets.h"
#include "updater/test_release_key.h"
#include "testkit/eventually.h"
#include "testkit/loopback_http_server.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"
#include "testkit/without_file_override.h"

namespace {

namespace fs = std::filesystem;
using updater_test::HttpsReleaseServer;
using updater_test::Route;
using updater_test::SignatureOptions;
using updater_test::TestCertificates;
using updater_test::TestReleaseKey;
using support::Json;

const std::string kOldBuild = "#!/bin/sh\necho old build\n";

// A package whose --version answer is `answer` ("Grovekeep 0.3.0", "!exit 3", "!hang"), with
// `filler` between the program and its trailer.
std::string release_build(const std::string& answer, const std::string& filler = {}) {
  return testkit::read_text(GK_FAKE_RELEASE) + filler + "\n#gk-answer:" + answer + "\n";
}

// The same build with the 16-bit ELF header field at `offset` (little-endian) set to `value`.
std::string patched(std::string elf, size_t offset, uint16_t value) {
  elf[offset] = static_cast<char>(value & 0xff);
  elf[offset + 1] = static_cast<char>(value >> 8);
  return elf;
}

const std::string kPlatform(updater::current_platform());
const std::string kOtherPlatform = kPlatform == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& minisig) {
  return support::to_compact(
      support::Json{{"version", version},
                    {"platforms",
                     {{std::string(updater::current_platform()),
                       {{"url", url}, {"signature", updater_test::base64(minisig)}}}}}});
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testkit::TempDir("gk-updater");
    s_certs = new TestCertificates(TestCertificates::make(s_dir->path(), "trusted"));
    s_stranger = new TestCertificates(TestCertificates::make(s_dir->path(), "stranger"));
  }
  static void TearDownTestSuite() {
    delete s_stranger;
    delete s_certs;
    delete s_dir;
  }

  void SetUp() override {
    ASSERT_EQ(s_certs->error, "");
    ASSERT_EQ(s_stranger->error, "");
    server = std::make_unique<HttpsReleaseServer>(*s_certs);
    fs::create_directories(app_dir);
    std::ofstream(executable, std::ios::binary) << kOldBuild;
    fs::permissions(executable, fs::perms(0755));
  }

  updater::UpdaterConfig config() {
    return updater::UpdaterConfig{
        .release_host = server->host(),
        .public_key = key.builtin(),
        .running_version = "0.2.0",
        .executable = executable,
        .ca_file = s_certs->ca,
        .observer = [this](updater::InstallStep step) { steps.push_back(step); },
    };
  }

  // Puts `version` on the feed with `package` and the signature `minisig`.
  void publish(const std::string& version, const std::string& package, const std::string& minisig,
               Route package_route = {}) {
    const std::string path = "/releases/" + version + "/grovekeep";
    server->route("/releases/latest.json",
                  Route{.body = manifest(version, server->url(path), minisig)});
    if (package_route.body.empty()) package_route.body = package;
    server->route(path, package_route);
  }

  std::string signed_as(const std::string& bytes, const std::string& version,
                        const std::string& platform = kPlatform) {
    return key.sign(bytes, SignatureOptions{.trusted_comment =
                                                "timestamp:1700000000\tfile:grovekeep\tversion:" +
                                                version + "\tplatform:" + platform});
  }

  // Publishes `package` as 0.3.0, checks and installs it.
  support::Status offer_and_install(const std::string& package, const std::string& minisig,
                                    updater::UpdaterConfig with, Route route = {}) {
    publish("0.3.0", package, minisig, std::move(route));
    updater::Updater updater(std::move(with));
    auto offer = updater.check();
    if (!offer) return support::fail("the check failed: " + offer.error());
    if (!*offer) return support::fail("nothing was offered");
    return updater.install("0.3.0");
  }

  std::string installed() { return testkit::read_text(executable); }

  // What a case of a table expects: with no `error`, `package` installed; else that error and the
  // old build still in place.
  void expect_installed_or_refused(const support::Status& status, const std::string& error,
                                   const std::string& package, const std::string& label) {
    if (error.empty()) {
      EXPECT_TRUE(status.has_value()) << label << ": " << status.error();
      EXPECT_EQ(installed(), package) << label;
    } else {
      ASSERT_FALSE(status.has_value()) << label;
      EXPECT_EQ(status.error(), error) << label;
      EXPECT_EQ(installed(), kOldBuild) << label;
    }
  }

  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir))
      names.push_back(entry.path().filename());
    return names;
  }

  static testkit::TempDir* s_dir;
  static TestCertificates* s_certs;
  static TestCertificates* s_stranger;
  testkit::TempDir m_dir{"gk-updater-app"};
  fs::path app_dir = m_dir.path() / "app";
  fs::path executable = app_dir / "grovekeep";
  TestReleaseKey key;
  std::vector<updater::InstallStep> steps;
  std::unique_ptr<HttpsReleaseServer> server;
  const std::string new_build = release_build("Grovekeep 0.3.0");
};

testkit::TempDir* UpdaterTest::s_dir = nullptr;
TestCertificates* UpdaterTest::s_certs = nullptr;
TestCertificates* UpdaterTest::s_stranger = nullptr;

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    std::string on_feed;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"0.3.0", true},       {"0.2.1", true},          {"1.0.0", true},
      {"0.2.1-rc.1", true},  {"0.2.0", false},         {"0.1.9", false},
      {"0.2.0-rc.9", false}, {"0.2.0+rebuild", false}, {"0.0.1", false},
  };
  for (const auto& c : cases) {
    publish(c.on_feed, new_build, signed_as(new_build, c.on_feed));
    updater::Updater updater(config());
    auto offer = updater.check();
    ASSERT_TRUE(offer.has_value()) << c.on_feed << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.on_feed;
    if (*offer) {
      EXPECT_EQ((*offer)->version, c.on_feed);
    }
    if (!c.offered) {
      // What was never offered cannot be installed, whatever the page sends.
      EXPECT_EQ(updater.install(c.on_feed).error(),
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
  const std::vector<Case> cases = {
      {0755, 0755}, {0700, 0700}, {04755, 0755}, {02750, 0750}, {06755, 0755}, {01755, 0755},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    ASSERT_EQ(::chmod(executable.c_str(), c.old_mode), 0);
    steps.clear();
    auto status = offer_and_install(package, signed_as(package, "0.3.0"), config());
    ASSERT_TRUE(status.has_value()) << std::oct << c.old_mode << ": " << status.error();
    EXPECT_EQ(installed(), package);
    struct stat st {};
    ASSERT_EQ(::stat(executable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode) << std::oct << c.old_mode;
    EXPECT_EQ(steps, (std::vector<updater::InstallStep>{
                         updater::InstallStep::Verified, updater::InstallStep::Written,
                         updater::InstallStep::Linked, updater::InstallStep::Swapped}));
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"});
  }
}

TEST_F(UpdaterTest, AnUnsoundPackageIsNeverInstalled) {
  const std::string version = "0.3.0";
  const std::string wrong_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const TestReleaseKey stranger;
  struct Case {
    std::string name;
    std::string minisig;
    Route route;  // the package's answer; its body defaults to new_build
    std::string error;
  };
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
    ASSERT_TRUE(offer.has_value() && offer->has_value()) << c.name;
    auto status = updater.install(version);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    EXPECT_EQ(installed(), kOldBuild) << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    EXPECT_TRUE(steps.empty()) << c.name;
  }
}

TEST_F(UpdaterTest, OnlyAProgramThatStartsHereAsTheOfferedVersionIsSwappedIn) {
  using updater::InstallStep;
  const std::vector<InstallStep> none;
  const std::vector<InstallStep> written = {InstallStep::Verified, InstallStep::Written};
  const uint16_t own_machine = kPlatform == "linux-x86_64" ? EM_X86_64 : EM_AARCH64;
  const uint16_t other_machine = own_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  struct Case {
    std::string name;
    std::string package;  // signed as 0.3.0 for this platform
    std::string error;
    std::vector<InstallStep> steps;
    std::chrono::milliseconds version_time_limit = std::chrono::seconds(10);
  };
  const std::vector<Case> cases = {
      {"a shell script", "#!/bin/sh\necho Grovekeep 0.3.0\n",
       "The update is not a Linux executable", none},
      {"a build for another machine", patched(new_build, 18, other_machine),
       "The update is built for " + updater::machine_name(other_machine) + ", not for " +
           updater::machine_name(own_machine),
       none},
      {"a 32-bit build", patched(new_build, EI_CLASS, ELFCLASS32 | (ELFDATA2LSB << 8)),
       "The update is a 32-bit little-endian program; this Grovekeep runs 64-bit little-endian "
       "ones",
       none},
      {"an object file, not a program", patched(new_build, 16, ET_REL),
       "The update is an ELF file but not an executable program", none},
      {"a build that fails at start", release_build("!exit 3"),
       "The update exited with status 3 when started", written},
      {"a build of another version", release_build("Grovekeep 0.2.5"),
       "The update answers --version with \"Grovekeep 0.2.5\" instead of \"Grovekeep 0.3.0\"",
       written},
      {"a build that never answers", release_build("!hang"),
       "The update did not answer --version within 2 seconds", written, std::chrono::seconds(2)},
  };
  for (const auto& c : cases) {
    steps.clear();
    auto bounded = config();
    bounded.version_time_limit = c.version_time_limit;
    auto status = offer_and_install(c.package, signed_as(c.package, "0.3.0"), bounded);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    EXPECT_EQ(installed(), kOldBuild) << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenKeepsTheOldExecutableWhole) {
  fs::permissions(app_dir, fs::perms(0555));
  support::Status status;
  {
    testkit::WithoutFileOverride as_its_owner;
    status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), config());
  }
  fs::permissions(app_dir, fs::perms(0755));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            "The update could not be installed at " + executable.string() + ": Permission denied");
  EXPECT_EQ(installed(), kOldBuild);
  EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"});
  EXPECT_EQ(steps, std::vector<updater::InstallStep>{updater::InstallStep::Verified});
}

TEST_F(UpdaterTest, WhatIsPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path temp = app_dir / (".grovekeep.update-" + std::to_string(::getpid()));
  const fs::path victim = m_dir.path() / "victim";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;  // empty: the install goes through
  };
  const std::vector<Case> cases = {
      {"a file", [&] { testkit::write_text(temp, "planted"); }, ""},
      {"a link to a file elsewhere", [&] { fs::create_symlink(victim, temp); }, ""},
      {"a link to the executable", [&] { fs::create_symlink(executable, temp); }, ""},
      {"a dangling link", [&] { fs::create_symlink(m_dir.path() / "nowhere", temp); }, ""},
      {"a folder with something in it",
       [&] {
         fs::create_directory(temp);
         testkit::write_text(temp / "inside", "x");
       },
       "The update could not be installed at " + executable.string() + ": File exists"},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    testkit::write_text(victim, "the victim");
    c.plant();
    auto status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), config());
    if (c.error.empty()) {
      ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
      EXPECT_EQ(installed(), new_build) << c.name;
      EXPECT_FALSE(fs::is_symlink(executable)) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << c.name;
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error(), c.error) << c.name;
      EXPECT_EQ(installed(), kOldBuild) << c.name;
      EXPECT_EQ(testkit::read_text(temp / "inside"), "x") << c.name;
      fs::remove_all(temp);
    }
    EXPECT_EQ(testkit::read_text(victim), "the victim") << c.name;
  }
}

TEST_F(UpdaterTest, NothingTheVersionRunStartedOutlivesIt) {
  const fs::path pids = m_dir.path() / "left-behind";
  ::setenv("GK_RELEASE_PIDS", pids.c_str(), 1);
  struct Case {
    std::string answer;
    int children;       // what the stand-in leaves behind
    std::string error;  // empty: installs
    std::chrono::milliseconds version_time_limit = std::chrono::seconds(10);
  };
  const std::vector<Case> cases = {
      {"!fork Grovekeep 0.3.0", 1, ""},
      {"!setsid Grovekeep 0.3.0", 1, ""},
      {"!fork !setsid Grovekeep 0.2.5", 2,
       "The update answers --version with \"Grovekeep 0.2.5\" instead of \"Grovekeep 0.3.0\""},
      {"!setsid !exit 3", 1, "The update exited with status 3 when started"},
      {"!fork !setsid !hang", 2, "The update did not answer --version within 1 second",
       std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    fs::remove(pids);
    const std::string package = release_build(c.answer);
    auto bounded = config();
    bounded.version_time_limit = c.version_time_limit;
    auto status = offer_and_install(package, signed_as(package, "0.3.0"), bounded);
    expect_installed_or_refused(status, c.error, package, c.answer);
    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) {
      EXPECT_NE(::kill(pid, 0), 0) << c.answer << ": process " << pid << " outlived the run";
      ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(count, c.children) << c.answer << ": the stand-in left fewer children than meant";
  }
  ::unsetenv("GK_RELEASE_PIDS");
}

TEST_F(UpdaterTest, AFileSwappedInAtTheTemporaryNameIsNeverRunNorInstalled) {
  const fs::path temp = app_dir / (".grovekeep.update-" + std::to_string(::getpid()));
  // The planted program would pass the check, and notes itself when it runs.
  const fs::path ran = m_dir.path() / "planted-ran";
  ::setenv("GK_RELEASE_PIDS", ran.c_str(), 1);
  const std::string planted = release_build("!fork Grovekeep 0.3.0", "planted");
  const fs::path side = m_dir.path() / "planted";
  using updater::InstallStep;
  struct Case {
    std::string name;
    InstallStep at;
    std::string error;  // empty: the verified bytes are installed
  };
  const std::vector<Case> cases = {
      {"before the check", InstallStep::Written, ""},
      {"before the swap", InstallStep::Linked,
       "The update could not be installed at " + executable.string() +
           ": the file written for it was replaced at " + temp.string() +
           " before it was swapped in"},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    fs::remove(ran);
    auto with = config();
    with.observer = [&](InstallStep step) {
      if (step != c.at) return;
      ASSERT_TRUE(testkit::write_text(side, planted));
      fs::permissions(side, fs::perms(0755));
      fs::rename(side, temp);
    };
    auto status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), with);
    expect_installed_or_refused(status, c.error, new_build, c.name);
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    EXPECT_FALSE(fs::exists(ran)) << c.name << ": the planted program was run";
  }
  ::unsetenv("GK_RELEASE_PIDS");
}

TEST_F(UpdaterTest, ARestartDuringAnInstallIsRefusedAndTheInstallIsAnswered) {
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"));
  // The install stops once its new file is written, beside the old one.
  std::mutex mutex;
  std::condition_variable changed;
  bool written = false;
  bool go_on = false;
  auto held = config();
  held.observer = [&](updater::InstallStep step) {
    if (step != updater::InstallStep::Written) return;
    std::unique_lock lock(mutex);
    written = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
  };
  updater::Updater updater(held);
  std::vector<bridge::RestartFailed> restarts;  // guarded by mutex

  support::Runtime runtime;
  commands::Services services;
  commands::Dispatcher dispatcher{services, runtime};
  shell_test::TestAssets pages{{{"/index.html", "<html></html>"}}};
  shell::AssetSet assets{pages.files()};
  shell::Opener opener{[](const shell::OpenPlan&) -> support::Status { return {}; }};
  auto bridge =
      bridge::BridgeServer::open(bridge::BridgeOptions{.port = 0,
                                                     .restart =
                                                         [&](bridge::RestartFailed failed) {
                                                           std::lock_guard lock(mutex);
                                                           restarts.push_back(std::move(failed));
                                                         },
                                                     .updater = &updater},
                                runtime, dispatcher, assets, opener);
  ASSERT_TRUE(bridge.has_value()) << bridge.error();
  (*bridge)->start();
  const uint16_t port = (*bridge)->port();
  const std::string url = (*bridge)->boot_url();
  auto cookie = bridge_test::redeem(port, url.substr(url.find("/?boot=")));
  ASSERT_TRUE(cookie.has_value());
  bridge_test::BridgeClient page(port, {.host = "127.0.0.1:" + std::to_string(port),
                                       .origin = (*bridge)->origin(),
                                       .cookie = cookie});
  ASSERT_TRUE(page.connected());
  auto restarts_asked = [&] {
    std::lock_guard lock(mutex);
    return restarts.size();
  };

  EXPECT_EQ(*page.call(1, "shell:check_update"), (Json{{"id", 1}, {"ok", {{"version", "0.3.0"}}}}));
  page.send({{"id", 2}, {"cmd", "shell:install_update"}, {"args", {{"version", "0.3.0"}}}});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return written; }));
  }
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
  ASSERT_TRUE(testkit::eventually([&] { return restarts_asked() == 1; }));
  EXPECT_EQ(updater.install("0.3.0").error(), updater::kInstallDuringRestart);
  std::vector<bridge::RestartFailed> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(restarts);
  }
  taken[0]("Grovekeep could not start it");
  EXPECT_EQ(*page.receive(), (Json{{"id", 4}, {"err", "Grovekeep could not start it"}}));
  EXPECT_TRUE(updater.install("0.3.0").has_value());
}

TEST_F(UpdaterTest, AStartRemovesOnlyWhatEndedInstallsLeftBesideTheExecutable) {
  const pid_t dead = testkit::ended_process_pid();
  ASSERT_GT(dead, 0);
  auto sleeper = support::Child::spawn(support::SpawnOptions{.program = "sleep",
                                                             .args = {"600"},
                                                             .stdout_mode = support::Stdio::Null,
                                                             .stderr_mode = support::Stdio::Null});
  ASSERT_TRUE(sleeper) << sleeper.error();
  const std::string gone = std::to_string(dead);
  const std::string live = std::to_string((*sleeper)->pid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".grovekeep.update-" + gone, true},           {".grovekeep.update-" + own, true},
      {".grovekeep.update-" + live, false},          {".grovekeep.update-0" + gone, false},
      {".grovekeep.update-" + gone + ".old", false}, {".other.update-" + gone, false},
      {"grovekeep.tmp-" + gone + "-0", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(testkit::write_text(app_dir / c.name, "partial"));
  updater::remove_abandoned_update_files(executable);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(app_dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(installed(), kOldBuild);
}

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
    EXPECT_EQ(status.error(), c.error) << c.name;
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

TEST_F(UpdaterTest, OneInstallAtATime) {
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"),
          Route{.body = new_build, .hold_after = 4});
  updater::Updater updater(config());
  ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value());
  support::Status first;
  std::thread running([&] { first = updater.install("0.3.0"); });
  ASSERT_TRUE(server->wait_until_holding(std::chrono::seconds(30)));
  EXPECT_EQ(updater.install("0.3.0").error(), "An update is already being installed");
  server->release();
  running.join();
  EXPECT_EQ(first.error(), "The download of the update was cut short after 4 of " +
                               std::to_string(new_build.size()) + " bytes");
  // The failed install no longer blocks the next one.
  publish("0.3.0", new_build, signed_as(new_build, "0.3.0"));
  ASSERT_TRUE(updater.check().value_or(std::nullopt).has_value());
  EXPECT_TRUE(updater.install("0.3.0").has_value());
  EXPECT_EQ(installed(), new_build);
}

TEST_F(UpdaterTest, TheHostsCertificateIsCheckedAndHttpIsNeverSpoken) {
  // A host whose certificate no trusted authority issued.
  HttpsReleaseServer stranger(*s_stranger);
  stranger.route("/releases/latest.json", Route{.body = manifest("0.3.0", stranger.url("/p"),
                                                                 signed_as(new_build, "0.3.0"))});
  auto to_stranger = config();
  to_stranger.release_host = stranger.host();
  EXPECT_EQ(updater::Updater(to_stranger).check().error(),
            "The release manifest could not be downloaded: SSL certificate problem: unable to get "
            "local issuer certificate");

  // A host that speaks plain HTTP gets a TLS handshake, never a request.
  testkit::LoopbackHttpServer plain(
      [](const testkit::RecordedRequest&) { return testkit::ScriptedResponse{.body = "{}"}; });
  auto to_plain = config();
  to_plain.release_host = "127.0.0.1:" + std::to_string(plain.port());
  auto result = updater::Updater(to_plain).check();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("The release manifest could not be downloaded: "))
      << result.error();
  EXPECT_TRUE(plain.requests().empty());

  // A manifest that points the package at http is refused before any download.
  server->route("/releases/latest.json", Route{.body = manifest("0.3.0", "http://127.0.0.1:1/p",
                                                                signed_as(new_build, "0.3.0"))});
  EXPECT_EQ(updater::Updater(config()).check().error(),
            "The release manifest is not valid: the package URL must use https");
  EXPECT_EQ(installed(), kOldBuild);
}

TEST_F(UpdaterTest, WithoutAHostACheckFindsNothingAndSaysSo) {
  const fs::path log = m_dir.path() / "grovekeep.log";
  logx::init(log);
  auto unconfigured = config();
  unconfigured.release_host.clear();
  auto offer = updater::Updater(unconfigured).check();
  ASSERT_TRUE(offer.has_value());
  EXPECT_FALSE(offer->has_value());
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
    EXPECT_EQ(offer.error(), c.error);
    EXPECT_EQ(updater.install("0.3.0").error(),
              "No update to version 0.3.0 was found; check for updates first");
  }
}

}  // namespace

namespace {

// The release signer's own command with the real minisign: its manifest and
// signature are what the updater accepts.
TEST_F(UpdaterTest, AReleaseSignedWithTheSigningCommandInstalls) {
  const fs::path work = m_dir.path() / "release";
  fs::create_directories(work);
  auto keygen = support::run(
      support::SpawnOptions{.program = "minisign",
                            .args = {"-G", "-W", "-p", "release.pub", "-s", "release.key"},
                            .cwd = work},
      std::chrono::seconds(60));
  ASSERT_TRUE(keygen.ok()) << keygen.describe();
  const std::string package = release_build("Grovekeep 0.3.0", std::string(1000, '\0'));
  ASSERT_TRUE(testkit::write_text(work / "grovekeep", package));
  const std::string path = "/releases/0.3.0/grovekeep";
  auto signed_release = support::run(
      support::SpawnOptions{.program = std::string(GK_SOURCE_DIR) + "/scripts/sign-release",
                            .args = {"-s", "release.key", "-v", "0.3.0", "-u", server->url(path),
                                     "-p", std::string(updater::current_platform()), "grovekeep"},
                            .cwd = work},
      std::chrono::seconds(60));
  ASSERT_TRUE(signed_release.ok()) << signed_release.describe();
  server->route("/releases/latest.json", Route{.body = signed_release.out});
  server->route(path, Route{.body = package});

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
