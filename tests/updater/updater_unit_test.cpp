// The updater's pure parts: minisign keys and signatures,
// the release manifest and the version named in a signed comment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/temp_dir.h"
#include "updater/install_place.h"
#include "updater/minisign.h"
#include "updater/release_manifest.h"
#include "updater/test_release_key.h"
#include "updater/updater.h"

namespace {

using updater_test::SignatureOptions;
using updater_test::TestReleaseKey;

// The setting is Base64 around a whole minisign key file, and that file's second line is Base64
// again, so the parser has two layers to undo. The good key must come out with the id it was made
// with, and the failing cases below break one layer after the other.
TEST(MinisignTest, ReadsTheBuiltInKeyForm) {
  const TestReleaseKey key;
  // Base64 writes 4 characters for every 3 bytes, so 152 characters are 38 groups and stand for
  // 112 to 114 bytes of key text.
  EXPECT_EQ(key.builtin().size(), 152u);
  auto parsed = updater::parse_builtin_public_key(key.builtin());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The id is raw bytes without a closing null, so its length of 8 is given explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed->key_id.data()), 8),
            key.key_id_bytes());

  struct Case {
    std::string setting;
    std::string error;
  };
  // Each case gets one step further than the one before: no setting, no outer Base64, a single
  // line where two are needed, and last a key line of only 10 bytes. A minisign Ed25519 key has
  // 42: 2 for the algorithm, 8 for the id and 32 for the key.
  const std::vector<Case> cases = {
      {"", "No update key is built into this version of Grovekeep"},
      {"not base64!", "The built-in update key is not Base64 text"},
      {updater_test::base64("just one line\n"), "The update key is not a minisign public key"},
      {updater_test::base64("untrusted comment: x\n" + updater_test::base64("Ed12345678") + "\n"),
       "The update key is not a minisign Ed25519 public key"},
  };
  for (const auto& c : cases) {
    auto result = updater::parse_builtin_public_key(c.setting);
    // ASSERT leaves the test here, since the next line reads an error that only a failed result
    // holds.
    ASSERT_FALSE(result.has_value()) << c.setting;
    EXPECT_EQ(result.error().text, c.error) << c.setting;
  }
}

TEST(MinisignTest, VerifiesOnlyTheSignedBytesKeyAndComment) {
  const TestReleaseKey key;
  const TestReleaseKey other;
  const auto public_key = *updater::parse_builtin_public_key(key.builtin());
  const std::string package = "the new executable";
  const SignatureOptions good{.trusted_comment = "timestamp:1 file:grovekeep version:0.3.0"};
  // The error text shows these bytes as 0807060504030201: the id is read as a little-endian
  // number, so its last byte is printed first.
  const std::string wrong_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  struct Case {
    std::string name;
    std::string minisig;
    std::string bytes;
    std::string error;  // empty: verifies
  };
  // Each failing case changes one thing about the good one. The other key signs under the expected
  // id, so the id comparison passes and only the signature check can refuse it. The altered
  // comment leaves the package's signature intact and must fail by the global signature, which in
  // minisign covers the trusted comment too.
  const std::vector<Case> cases = {
      {"good", key.sign(package, good), package, ""},
      {"other bytes", key.sign(package, good), package + "!",
       "The update's signature does not match the downloaded package"},
      {"cut short", key.sign(package, good), package.substr(0, 5),
       "The update's signature does not match the downloaded package"},
      {"other key, same id", other.sign(package, good, key.key_id_bytes()), package,
       "The update's signature does not match the downloaded package"},
      {"other key id", key.sign(package, good, wrong_id), package,
       "The update was signed with key 0807060504030201, not with Grovekeep's release key " +
           updater::key_id_text(public_key.key_id)},
      {"changed trusted comment",
       key.sign(package, {.trusted_comment = good.trusted_comment,
                          .altered_comment = "timestamp:1 file:grovekeep version:9.9.9"}),
       package, "The update's trusted comment does not match its signature"},
  };
  for (const auto& c : cases) {
    // Every case is a well-formed signature file, so parsing must succeed and the refusal has to
    // come from verify.
    auto signature = updater::parse_signature(c.minisig);
    ASSERT_TRUE(signature.has_value()) << c.name << ": " << signature.error();
    auto verified = updater::verify(c.bytes, *signature, public_key);
    if (c.error.empty()) {
      ASSERT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
      // A successful verify yields the trusted comment itself, so a caller gets that text together
      // with the proof that it was signed.
      EXPECT_EQ(*verified, good.trusted_comment);
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_EQ(verified.error().text, c.error) << c.name;
    }
  }
}

TEST(MinisignTest, RefusesSignatureFilesOfOtherForms) {
  const TestReleaseKey key;
  const std::string good = key.sign("x", {.trusted_comment = "version:0.3.0"});
  // Splits the good signature file so that the cases can drop, swap or damage single lines.
  const auto lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    // Only text ended by a newline becomes a line: "a\nb\n" gives "a" with start moving to 2, then
    // "b" with start moving to 4, where no newline is found and the loop ends.
    for (size_t nl; (nl = good.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(good.substr(start, nl - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_minisig = "The update's signature is not a minisign signature";
  // Cutting 4 characters off the signature line removes exactly 3 bytes, so it is still Base64 but
  // too short and without its algorithm letters. "AAAA" likewise decodes, but to 3 bytes where an
  // Ed25519 signature has 64.
  const std::vector<Case> cases = {
      {"", not_minisig},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", not_minisig},
      {"comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n", not_minisig},
      {lines[0] + "\n" + lines[1] + "\nuntrusted comment: x\n" + lines[3] + "\n", not_minisig},
      {lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n",
       not_minisig},
      {key.sign("x", {.trusted_comment = "version:0.3.0", .algorithm = "Ed"}),
       "The update's signature is not of the prehashed kind (ED) that Grovekeep accepts"},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nAAAA\n",
       "The update's signature has no valid global signature"},
  };
  for (const auto& c : cases) {
    auto parsed = updater::parse_signature(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error) << c.text;
  }
  // Line ends written on another system read the same.
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(updater::parse_signature(crlf).has_value());
}

TEST(ReleaseManifestTest, ReadsThePlatformsEntry) {
  const std::string sig = updater_test::base64("minisig text");
  const std::string bad = "The release manifest is not valid: ";
  struct Case {
    std::string text;
    // Empty together with an empty error means a valid manifest that has no entry for this
    // platform, which is not a failure.
    std::optional<updater::Release> release;
    std::string error;  // empty: parses
  };
  // The signature is Base64 in the manifest and plain text in the parsed release. The entry for
  // linux-other carries "x", which is not Base64, and still parses: another platform's entry does
  // not spoil the manifest.
  const std::vector<Case> cases = {
      {R"({"version":"0.3.0","platforms":{"linux-test":{"url":"https://h/p","signature":")" + sig +
           R"("}}})",
       updater::Release{.version = "0.3.0", .url = "https://h/p", .signature = "minisig text"}, ""},
      {R"({"version":"0.3.0","platforms":{"linux-other":{"url":"https://h/p","signature":"x"}}})",
       std::nullopt, ""},
      {"not json", std::nullopt, bad + "it is not JSON"},
      {"[1]", std::nullopt, bad + "it is not a JSON object"},
      {R"({"platforms":{}})", std::nullopt, bad + "it has no \"version\" text"},
      {R"({"version":"v0.3","platforms":{}})", std::nullopt, bad + "\"v0.3\" is not a version"},
      {R"({"version":"0.3.0"})", std::nullopt, bad + "it has no \"platforms\" object"},
      {R"({"version":"0.3.0","platforms":{"linux-test":[]}})", std::nullopt,
       bad + "the entry for linux-test is not an object"},
      {R"({"version":"0.3.0","platforms":{"linux-test":{"url":"https://h/p"}}})", std::nullopt,
       bad + "the entry for linux-test needs \"url\" and \"signature\" texts"},
      {R"({"version":"0.3.0","platforms":{"linux-test":{"url":"http://h/p","signature":")" + sig +
           R"("}}})",
       std::nullopt, bad + "the package URL must use https"},
      {R"({"version":"0.3.0","platforms":{"linux-test":{"url":"https://h/p","signature":"%%"}}})",
       std::nullopt, bad + "the signature for linux-test is not Base64 text"},
  };
  for (const auto& c : cases) {
    auto parsed = updater::parse_manifest(c.text, "linux-test");
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().text, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    // The outer has_value tells whether the manifest parsed, the inner one whether it has an
    // entry. Both sides must agree here before the release is dereferenced below.
    ASSERT_EQ(parsed->has_value(), c.release.has_value()) << c.text;
    if (c.release) {
      EXPECT_EQ((*parsed)->version, c.release->version);
      EXPECT_EQ((*parsed)->url, c.release->url);
      EXPECT_EQ((*parsed)->signature, c.release->signature);
    }
  }
}

TEST(UpdaterTest, SignedCommentMustNameVersionAndPlatformAsWords) {
  struct Case {
    std::string comment;
    std::string key;
    std::string value;
    bool names;
  };
  // Words are separated by spaces or tabs, and one of them must equal key:value in full. So
  // "version:0.3.00" fails although it begins with the wanted text, and
  // "file:platform:linux-x86_64" fails although it ends with it. A bare "linux-x86_64" names no
  // platform.
  const std::vector<Case> cases = {
      {"version:0.3.0", "version", "0.3.0", true},
      {"timestamp:1\tfile:grovekeep\tversion:0.3.0", "version", "0.3.0", true},
      {"grovekeep version:0.3.0 linux-x86_64", "version", "0.3.0", true},
      {"version:0.3.0-rc.1", "version", "0.3.0", false},
      {"version:0.3.00", "version", "0.3.0", false},
      {"xversion:0.3.0", "version", "0.3.0", false},
      {"version: 0.3.0", "version", "0.3.0", false},
      {"timestamp:1 file:grovekeep", "version", "0.3.0", false},
      {"", "version", "0.3.0", false},
      {"version:0.3.0\tplatform:linux-x86_64", "platform", "linux-x86_64", true},
      {"platform:linux-aarch64 version:0.3.0", "platform", "linux-aarch64", true},
      {"version:0.3.0\tplatform:linux-aarch64", "platform", "linux-x86_64", false},
      {"version:0.3.0\tplatform:linux-x86_64x", "platform", "linux-x86_64", false},
      {"version:0.3.0 file:platform:linux-x86_64", "platform", "linux-x86_64", false},
      {"version:0.3.0\tlinux-x86_64", "platform", "linux-x86_64", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::comment_names(c.comment, c.key, c.value), c.names) << c.comment;
}

TEST(InstallPlaceTest, WhatTheSystemsPackagesHoldIsUpdatedThroughThem) {
  struct Case {
    std::string executable;
    bool packaged;
  };
  // Paths below /usr count as packaged, except those below /usr/local. Folder names are compared
  // whole: /usr/localx is not /usr/local and so is packaged, /usrx is not /usr, and /usr itself is
  // not below /usr.
  const std::vector<Case> cases = {
      {"/usr/bin/grovekeep", true},
      {"/usr/lib/grovekeep/grovekeep", true},
      {"/usr/local/bin/grovekeep", false},
      {"/usr/localx/bin/grovekeep", true},
      {"/usrx/bin/grovekeep", false},
      {"/usr", false},
      {"/home/ada/.local/bin/grovekeep", false},
      {"/opt/grovekeep/grovekeep", false},
      {"/work/build/grovekeep", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::installed_by_package_manager(c.executable), c.packaged) << c.executable;
}

TEST(InstallPlaceTest, OnlyACopyInAFolderItsUserWritesReplacesItself) {
  testkit::TempDir dir("gk-install-place");
  struct Case {
    std::filesystem::path executable;
    // Empty when the copy may replace itself, otherwise the exact sentence that says why not.
    std::optional<std::string> reason;
  };
  // No executable is created in the temporary folder, so the answer there rests on the folder and
  // not on the file. The list is not const because one more case may be added below.
  std::vector<Case> cases = {
      {dir.path() / "grovekeep", std::nullopt},
      {"/usr/bin/grovekeep", std::string(updater::kPackageManagerInstall)},
      // Not even root may write it.
      {"/proc/self/grovekeep",
       "Installed in /proc/self, which this user cannot change: update it the way it was "
       "installed."},
  };
  // A folder its owner made read-only holds only for a user without root's override.
  const std::filesystem::path locked = dir.path() / "locked";
  std::filesystem::create_directory(locked);
  // Mode 0555 lets everyone list and enter the folder but not write to it, and putting a new file
  // in place needs write permission on the folder.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  if (::geteuid() != 0)
    cases.push_back({locked / "grovekeep", "Installed in " + locked.string() +
                                               ", which this user cannot change: update it "
                                               "the way it was installed."});
  // EXPECT lets the loop run on after a mismatch, so the locked folder still gets its write
  // permission back afterwards.
  for (const auto& c : cases)
    EXPECT_EQ(updater::why_not_replaceable(c.executable), c.reason) << c.executable;
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
