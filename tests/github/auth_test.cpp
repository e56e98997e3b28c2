/*
 * Checks the helpers behind sign-in through gh with tables of input and expected text, then runs
 * the gh calls themselves against a stub program. The GhTest fixture gives a test its own
 * directory, which serves as gh's configuration directory and as the channel to the stub: a file
 * "token" holds what the stub hands out, and "received" holds what it was sent. The environment
 * belongs to the whole process, so a test that alters PATH or STUB_GH_TOKEN puts it back right
 * after the calls concerned.
 */
#include "github/auth.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "github/login.h"
#include "stub_tools.h"
#include "support/process/process.h"

namespace github {
namespace {

using testing::read_text;
using testing::StubTools;
using testing::TempDir;
using testing::write_text;

TEST(ExtractGhVersion, ThirdWordOfTheFirstLine) {
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"gh version 2.23.0 (2023-02-14)\nhttps://github.com/cli/cli/releases/tag/v2.23.0", "2.23.0"},
      {"gh version\n2.0 three words", std::nullopt},
      {"", std::nullopt},
      {"   gh\tversion   2.1.0", "2.1.0"},
      {"gh version 9.9\r\nrest", "9.9"},
      {"gh version ghp_x1", "***"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(auth::extract_gh_version(text), expected);
}

// Needs gh installed at this path. The first character is all that is checked, because the version
// differs from machine to machine.
TEST(ExtractGhVersion, ReadsTheInstalledGh) {
  // Debian's own gh, not the stub other tests put first on PATH.
  support::RunResult result = support::run({.program = "/usr/bin/gh", .args = {"--version"}});
  ASSERT_TRUE(result.ok()) << result.describe();
  auto version = auth::extract_gh_version(result.out);
  ASSERT_TRUE(version.has_value());
  // The cast matters: isdigit is undefined for a negative char value.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version->front()))) << *version;
}

// A code is four capitals, a hyphen and four digits, and the first one on the line wins. A full
// stop, comma or leading "code:" is cut off, but a semicolon stays part of the word and spoils it.
// The last row shows that the no-break and ideographic spaces separate words too.
TEST(ExtractDeviceCode, CodeShapedWords) {
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"! First copy your one-time code: ABCD-1234.", "ABCD-1234"},
      {"code: abcd-1234", std::nullopt},
      {"code ABCD-12345", std::nullopt},
      {"code ABC-1234", std::nullopt},
      {"a one-time code", std::nullopt},
      {"code ABCD-1234; then", std::nullopt},
      {"first WXYZ-0000, then ABCD-1234", "WXYZ-0000"},
      {"code:QQQQ-7777", "QQQQ-7777"},
      {"\u00a0ZZZZ-1111\u3000", "ZZZZ-1111"},
  };
  for (const auto& [line, code] : cases) {
    EXPECT_EQ(login::extract_device_code(line), code) << line;
  }
}

// Lines are taken from the end and joined by one space, so "one" is dropped from the four-line
// text. A blank line counts as a line: "a\n\nb\n" gives "b", "" and "a", hence the two spaces.
// Empty output falls back to a fixed sentence.
TEST(FailureText, LastThreeLinesNewestFirst) {
  EXPECT_EQ(login::failure_text("one\ntwo\r\nthree\nfour\n"), "four three two");
  EXPECT_EQ(login::failure_text("only\n"), "only");
  EXPECT_EQ(login::failure_text(""), "GitHub sign-in failed");
  EXPECT_EQ(login::failure_text("a\n\nb\n"), "b  a");
}

// A given secret is replaced wherever it occurs, whatever its shape. Without one, the known
// prefixes are looked for, and at least one character must follow: a bare "ghp_" stays.
TEST(BlotTokens, TheSecretAndEveryTokenShapedWord) {
  // Exactly 40 hex digits. The rows below cut it to 39 and extend it to 41, and both of those stay
  // readable.
  const std::string classic = "0123456789abcdef0123456789abcdef01234567";
  const std::string tail30 = "0123456789abcdefghijABCDEFGHIJ";
  struct Case {
    std::string text;
    std::string secret;
    std::string blotted;
  };
  // In the two rows joined across line breaks, the parts after "ghp_" add up to 36 characters: 10
  // + 26 in one, 10 + 4 + 22 in the other. "abc" followed by "GET" makes 6, so there the break
  // ends the token.
  const std::vector<Case> cases = {
      {"bad token tok-xyz!", "tok-xyz", "bad token ***!"},
      {"tok tok", "tok", "*** ***"},
      {"ghp_" + tail30, "", "***"},
      {"token=gho_" + tail30 + "; ghu_" + tail30 + "x, (ghs_" + tail30 + ")", "",
       "token=***; ***, (***)"},
      {"ghr_" + tail30 + "\ngithub_pat_11AB_" + tail30, "", "***\n***"},
      // A token cut short, or of a length GitHub has not used, is a token all the same.
      {"error: ghp_" + tail30.substr(1) + " was cut", "", "error: *** was cut"},
      {"error: ghp_abc123", "", "error: ***"},
      {"gho_x", "", "***"},
      // Glued to an escape's digits, a capital, '_' or a small letter (an escape's final "m"):
      // still found, at the cost of a word that merely holds the letters.
      {"GET /?a=%20ghp_abc123&x=gho_ab", "", "GET /?a=%20***&x=***"},
      {"A_ghs_abc and Xghu_abc", "", "A_*** and X***"},
      {"sighs_about it, laughghr_x", "", "si*** it, laugh***"},
      // A token goes on across a line break where the next line's word makes it whole; a word
      // that merely starts the next line stays.
      {"ghp_" + tail30.substr(0, 10) + "\n" + tail30.substr(10) + "012345 rest", "", "*** rest"},
      {"ghp_" + tail30.substr(0, 10) + "\r\n" + tail30.substr(10, 4) +
           "\n0123456789abcdefGHIJKL rest",
       "", "*** rest"},
      {"error: ghp_abc\nGET /user", "", "error: ***\nGET /user"},
      {"oauth " + classic + " and " + classic.substr(1) + " and " + classic + "a", "",
       "oauth *** and " + classic.substr(1) + " and " + classic + "a"},
      {"no token here: ghp_, github_pat_", "", "no token here: ghp_, github_pat_"},
      {"caf\u00e9 ghp_" + tail30 + " \u2026", "", "caf\u00e9 *** \u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::blot_tokens(c.text, c.secret), c.blotted) << c.text;
}

// ASCII letters, digits, dots and hyphens stay. Anything else becomes one hyphen per character,
// not per byte: the three characters before "z" take 2, 3 and 4 bytes in UTF-8 and yield three
// hyphens.
TEST(DirNameFor, KeepsSafeAsciiOnly) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"github.com/Alice-1", "github.com-Alice-1"},
      {"h:o_s t@x", "h-o-s-t-x"},
      {"\u00e9\u20ac\U0001F600z", "---z"},
      {"pending-login-5-0", "pending-login-5-0"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(dir_name_for(id), name);
}

class GhTest : public ::testing::Test {
 protected:
  // Plants values that gh must not see; TokenQuery then checks that they were unset or
  // overwritten. The call log is emptied first so that counts start from zero.
  void SetUp() override {
    tools.clear_calls();
    // Tokens in our own environment must not reach gh.
    setenv("GH_TOKEN", "leaked", 1);
    setenv("GITHUB_ENTERPRISE_TOKEN", "leaked", 1);
    setenv("GH_PROMPT_DISABLED", "0", 1);
    // Nor may the user's wish for colour.
    setenv("CLICOLOR_FORCE", "1", 1);
    setenv("GH_FORCE_TTY", "100%", 1);
    setenv("NO_COLOR", "", 1);
  }
  // Bound when the fixture is constructed, which is before SetUp uses it.
  StubTools& tools = StubTools::install();
  TempDir dir;
};

TEST_F(GhTest, TokenQuery) {
  write_text(dir.path() / "token", "   tok-abc\n");
  EXPECT_EQ(auth::fetch_token(dir.path(), "github.com").value_or("?"), "tok-abc");
  auto calls = tools.calls_starting("gh auth token");
  ASSERT_EQ(calls.size(), 1u);
  // The whole record is compared, arguments and environment together, so an extra argument or a
  // surviving variable fails the test.
  EXPECT_EQ(calls[0],
            "gh auth token --hostname github.com | GH_CONFIG_DIR=" + dir.path().string() +
                " GH_HOST=github.com GH_TOKEN=unset GITHUB_TOKEN=unset GH_ENTERPRISE_TOKEN=unset "
                "GITHUB_ENTERPRISE_TOKEN=unset GH_PROMPT_DISABLED=1 GH_NO_UPDATE_NOTIFIER=1 "
                "NO_COLOR=1 CLICOLOR_FORCE=unset GH_FORCE_TTY=unset");

  // Output that is blank after trimming is an error, not an empty token.
  write_text(dir.path() / "token", " \n");
  EXPECT_EQ(auth::fetch_token(dir.path(), "github.com").error().text, "gh returned an empty token");
  std::filesystem::remove(dir.path() / "token");
  EXPECT_EQ(auth::fetch_token(dir.path(), "ghe.corp").error().text,
            "no oauth token found for ghe.corp");
}

TEST_F(GhTest, TokenSignInWritesTheBareToken) {
  ASSERT_TRUE(auth::login_with_token(dir.path(), "github.com", "  tok-xyz\n").has_value());
  // Surrounding whitespace is trimmed and a single newline ends the input.
  EXPECT_EQ(read_text(dir.path() / "received"), "tok-xyz\n");
  auto refused = auth::login_with_token(dir.path(), "github.com", "bad");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "error validating token: HTTP 401: Bad credentials (https://api.github.com/)");
}

TEST_F(GhTest, AFailureWithNothingOnTheErrorOutputSaysWhatFailed) {
  struct Case {
    std::string token;
    std::string error;
  };
  // With nothing on the error output, the text is built from the command and its exit status.
  // Whatever gh printed on standard output follows after a colon, with the token blotted.
  for (const Case& c : std::vector<Case>{
           {"mute", "gh auth login exited with status 1"},
           {"quiet",
            "gh auth login exited with status 1: validating the token ***\nthe token *** was "
            "refused"},
       }) {
    auto refused = auth::login_with_token(dir.path(), "github.com", c.token);
    ASSERT_FALSE(refused.has_value()) << c.token;
    EXPECT_EQ(refused.error().text, c.error) << c.token;
  }
  // The token query's output is the token: never part of the text.
  setenv("STUB_GH_TOKEN", "blank", 1);
  auto token = auth::fetch_token(dir.path(), "github.com");
  unsetenv("STUB_GH_TOKEN");
  EXPECT_EQ(token.error().text, "gh auth token exited with status 1");
  // A token its error names, however short, is blotted.
  setenv("STUB_GH_TOKEN", "stale", 1);
  auto stale = auth::fetch_token(dir.path(), "github.com");
  unsetenv("STUB_GH_TOKEN");
  EXPECT_EQ(stale.error().text, "token *** has expired");
}

TEST_F(GhTest, MissingGhIsNamed) {
  const char* saved = getenv("PATH");
  // Copied at once, since the pointer from getenv may become invalid when setenv changes the
  // variable.
  std::string path = saved ? saved : "";
  // The test's directory holds no gh, so the program cannot be found.
  setenv("PATH", dir.path().c_str(), 1);
  auto token = auth::fetch_token(dir.path(), "github.com");
  auto login = auth::login_with_token(dir.path(), "github.com", "t");
  setenv("PATH", path.c_str(), 1);
  for (const std::string& error : {token.error().text, login.error().text}) {
    EXPECT_TRUE(error.starts_with("gh failed to run (is it installed?): No such file")) << error;
  }
}

}  // namespace
}  // namespace github
