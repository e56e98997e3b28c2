// The bridge's pure parts: the boot code and the session cookie check, the port setting and the
// page's content-security policy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_server.h"
#include "bridge/content_policy.h"
#include "bridge/session_auth.h"
#include "shell/assets.h"

namespace {

TEST(SessionAuthTest, CookieMustCarryTheExactSecret) {
  bridge::SessionAuth auth;
  const std::string header = auth.session_cookie_header();
  // The cookie pair is what stands before the first semicolon, and the secret is what follows its
  // first equals sign. It has 64 characters like the boot code but must differ from it, so the
  // code can't serve as a session cookie.
  const std::string pair = header.substr(0, header.find(';'));
  const std::string secret = pair.substr(pair.find('=') + 1);
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, auth.boot_code());
  struct Case {
    std::string cookie;
    bool valid;
  };
  // Spaces around the equals sign are accepted, and other cookies may surround the pair. The value
  // must match at full length: 63 characters of the secret fail, and so do all 64 with a 0 added.
  // The name must match whole too, since other_gk_session ends in the right text and still fails.
  const std::vector<Case> cases = {
      {pair, true},
      {"theme=dark; " + pair + "; other=1", true},
      {"gk_session = " + secret, true},
      {"", false},
      {"gk_session=", false},
      {"gk_session=" + secret.substr(0, 63), false},
      {"gk_session=" + secret + "0", false},
      {"other_gk_session=" + secret, false},
      {"gk_session=" + auth.boot_code(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth.has_session(c.cookie), c.valid) << c.cookie;
  EXPECT_NE(bridge::SessionAuth().boot_code(), auth.boot_code());
}

// The boot code opens one session: a wrong code leaves it to be redeemed, the right one redeems
// it once, and every later attempt fails, the right code included.
TEST(SessionAuthTest, TheBootCodeIsRedeemedOnce) {
  bridge::SessionAuth auth;
  const std::string code = auth.boot_code();
  ASSERT_EQ(code.size(), 64u);
  struct Attempt {
    std::string code;
    bool redeemed;
  };
  // The rows run in order against one auth, so a row's result depends on those before it. The
  // third is another instance's code, with the right length but the wrong value.
  const std::vector<Attempt> attempts = {
      {"", false},
      {code.substr(0, 63), false},
      {bridge::SessionAuth().boot_code(), false},
      {code, true},
      {code, false},
      {"", false},
      {code, false},
  };
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(auth.redeem_boot_code(attempts[i].code), attempts[i].redeemed) << "attempt " << i;
  }
}

TEST(BridgePortTest, EnvironmentOverridesTheFixedPort) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // the port, or the refusal
  };
  // An empty value counts as unset and gives 47613, while 0 is passed on as a port. 65535 is the
  // highest number accepted, and 80x is refused whole instead of being read as 80.
  const std::vector<Case> cases = {
      {std::nullopt, "47613"},
      {"", "47613"},
      {"0", "0"},
      {"51000", "51000"},
      {"65535", "65535"},
      {"65536", "GROVEKEEP_PORT must be a port number, not \"65536\""},
      {"80x", "GROVEKEEP_PORT must be a port number, not \"80x\""},
      {"-1", "GROVEKEEP_PORT must be a port number, not \"-1\""},
  };
  for (const auto& c : cases) {
    // The rows share the process environment, so each sets or clears the variable itself. The
    // final 1 lets setenv replace what an earlier row left.
    if (c.value)
      ::setenv("GROVEKEEP_PORT", c.value->c_str(), 1);
    else
      ::unsetenv("GROVEKEEP_PORT");
    auto port = bridge::port_from_environment();
    EXPECT_EQ(port ? std::to_string(*port) : port.error().text, c.expected)
        << c.value.value_or("unset");
  }
  ::unsetenv("GROVEKEEP_PORT");
}

TEST(ContentPolicyTest, ImagesComeOnlyFromGithubsAvatarsAndTheSignedInHosts) {
  struct Case {
    std::vector<std::string> hosts;
    std::vector<std::string> sources;  // what the hosts add to GitHub's avatar host
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"github.com", "GitHub.com"}, {}},
      {{"ghe.corp"}, {"https://ghe.corp", "https://avatars.ghe.corp"}},
      {{"GHE.Corp:8443"}, {"https://ghe.corp:8443", "https://avatars.ghe.corp:8443"}},
      {{"10.1.2.3:8443"}, {"https://10.1.2.3:8443"}},
      {{"ghe.corp", "github.com", "ghe.corp", "git.example.org"},
       {"https://ghe.corp", "https://avatars.ghe.corp", "https://git.example.org",
        "https://avatars.git.example.org"}},
      // Texts that would change the policy itself, or name no host, add nothing.
      {{"ghe.corp; script-src *", "ghe.corp/x", "* ", "'self'", "", "-ghe.corp", "ghe..corp",
        ".ghe.corp", "ghe.corp.", "ghe.corp:", "ghe.corp:123456", "[::1]:443", "user@ghe.corp",
        "ghé.corp"},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::avatar_sources(c.hosts), c.sources) << ::testing::PrintToString(c.hosts);
  }
  // The hashes come from the embedded assets, so this expectation follows them when they change,
  // in the same order.
  std::string scripts = "'self'";
  for (auto hash : shell::embedded_script_hashes()) scripts += " " + std::string(hash);
  const std::vector<std::string> hosts = {"ghe.corp"};
  EXPECT_EQ(bridge::content_security_policy(4242, hosts),
            "default-src 'self'; script-src " + scripts +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
                "https://avatars.githubusercontent.com https://ghe.corp https://avatars.ghe.corp; "
                "font-src 'self'; connect-src 'self' ws://127.0.0.1:4242; object-src 'none'; "
                "frame-ancestors 'none'");
}

}  // namespace
