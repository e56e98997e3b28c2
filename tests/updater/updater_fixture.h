// The updater's test fixture: a loopback HTTPS release host with a throw-away certificate
// authority, a key made for the test, an application folder holding the running executable, and
// release packages that are a real executable of this machine (fake_release.cpp) answering
// --version as its trailer says. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/result.h"
#include "testkit/temp_dir.h"
#include "updater/https_release_server.h"
#include "updater/test_release_key.h"
#include "updater/updater.h"

namespace updater_test {

namespace fs = std::filesystem;

const std::string kOldBuild = "#!/bin/sh\necho old build\n";

// A package whose --version answer is `answer` ("Grovekeep 0.3.0", "!exit 3", "!hang"), with
// `filler` between the program and its trailer.
inline std::string release_build(const std::string& answer, const std::string& filler = {}) {
  return testkit::read_text(GK_FAKE_RELEASE) + filler + "\n#gk-answer:" + answer + "\n";
}

// The same build with the 16-bit ELF header field at `offset` (little-endian) set to `value`.
inline std::string patched(std::string elf, size_t offset, uint16_t value) {
  elf[offset] = static_cast<char>(value & 0xff);
  elf[offset + 1] = static_cast<char>(value >> 8);
  return elf;
}

const std::string kPlatform(updater::current_platform());
const std::string kOtherPlatform = kPlatform == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";

inline std::string manifest(const std::string& version, const std::string& url,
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
    if (!offer) return support::fail("the check failed: " + offer.error().text);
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
      EXPECT_EQ(status.error().text, error) << label;
      EXPECT_EQ(installed(), kOldBuild) << label;
    }
  }

  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir))
      names.push_back(entry.path().filename());
    return names;
  }

  inline static testkit::TempDir* s_dir = nullptr;
  inline static TestCertificates* s_certs = nullptr;
  inline static TestCertificates* s_stranger = nullptr;
  testkit::TempDir m_dir{"gk-updater-app"};
  fs::path app_dir = m_dir.path() / "app";
  fs::path executable = app_dir / "grovekeep";
  TestReleaseKey key;
  std::vector<updater::InstallStep> steps;
  std::unique_ptr<HttpsReleaseServer> server;
  const std::string new_build = release_build("Grovekeep 0.3.0");
};

}  // namespace updater_test
