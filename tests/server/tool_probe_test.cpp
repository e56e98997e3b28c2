/*
 * Checks how an installed tool is found and its version read, from picking the version out of
 * plain text to running the tool and printing the result as JSON. The extractors are tried on
 * fixed strings first. probe_tool() and probe_environment() then run small shell scripts from a
 * folder that replaces PATH, and the last test asks the real git. PATH belongs to the whole
 * process, so the fixture must put it back for the tests that follow. Expected values are built
 * from tested_opencode_version() where they depend on it, so they follow a new release.
 */
#include "server/tool_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "github/auth.h"
#include "support/process/process.h"
#include "testkit/token_forms.h"

namespace env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Extractor = std::optional<std::string> (*)(std::string_view);

// The function pointer lets one table serve three extractors. `text` is a view and does not own
// its characters; the string literals used here live as long as the program. The label identifies
// a failing case, since the text may be empty.
struct ExtractCase {
  const char* label;
  Extractor extract;
  std::string_view text;
  std::optional<std::string> version;
};

// The three rules differ. For git the third word of the whole text counts, even across lines. For
// gh it must stand on the first line, so "gh version\nreally 3 words" gives nothing. For opencode
// the trimmed first line is the version.
TEST(VersionExtractorTest, PicksTheVersionWord) {
  const std::vector<ExtractCase> cases = {
      {"git", extract_git_version, "git version 2.39.5", "2.39.5"},
      {"git two words", extract_git_version, "git version", std::nullopt},
      {"git third word on a later line", extract_git_version, "git\nversion\n2.40", "2.40"},
      {"git empty", extract_git_version, "", std::nullopt},
      {"opencode", extract_opencode_version, "1.18.33", "1.18.33"},
      {"opencode first line only", extract_opencode_version, "1.2.3  \r\nbuilt today", "1.2.3"},
      {"opencode empty", extract_opencode_version, "", std::nullopt},
      {"opencode blank first line", extract_opencode_version, " \t\nlater", std::nullopt},
      {"gh", github::auth::extract_gh_version,
       "gh version 2.23.0 (2023-02-07)\nhttps://github.com/cli/cli/releases/tag/v2.23.0", "2.23.0"},
      {"gh only first line counts", github::auth::extract_gh_version, "gh version\nreally 3 words",
       std::nullopt},
      {"gh empty", github::auth::extract_gh_version, "", std::nullopt},
      {"gh spaced and tabbed", github::auth::extract_gh_version, "   gh\t\tversion   9.9\r\n",
       "9.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.extract(c.text), c.version) << c.label;
}

TEST(ToolStatusTest, JsonAlwaysHasAllKeysInOrder) {
  EXPECT_EQ(support::to_compact(to_json(ToolStatus{})),
            R"({"found":false,"path":null,"version":null,"testedVersion":null,"outdated":false})");
  // git is found here without a version, which must print as null and not drop the key.
  const EnvReport report{.opencode = {.found = true,
                                      .path = "/bin/opencode",
                                      .version = "1.0.0",
                                      .tested_version = "1.2.0",
                                      .outdated = true},
                         .git = {.found = true, .path = "/usr/bin/git", .version = std::nullopt},
                         .gh = {}};
  EXPECT_EQ(
      support::to_compact(to_json(report)),
      R"({"opencode":{"found":true,"path":"/bin/opencode","version":"1.0.0",)"
      R"("testedVersion":"1.2.0","outdated":true},)"
      R"("git":{"found":true,"path":"/usr/bin/git","version":null,"testedVersion":null,)"
      R"("outdated":false},)"
      R"("gh":{"found":false,"path":null,"version":null,"testedVersion":null,"outdated":false}})");
}

// The pin of tests/agent is the build's tested release, so the two cannot drift apart.
TEST(TestedOpencodeTest, IsTheReleaseTheTestsPin) {
  std::ifstream in(std::string(AGENT_DIR) + "/package.json");
  ASSERT_TRUE(in) << AGENT_DIR;
  // The pin is compared as written, so a range such as ^1.2.3 would not equal a plain release
  // number.
  const auto pinned = support::Json::parse(in)["dependencies"]["opencode-ai"].get<std::string>();
  EXPECT_EQ(tested_opencode_version(), pinned);
}

TEST(TestedOpencodeTest, OnlyAnOlderReleaseIsOutdated) {
  const std::string tested(tested_opencode_version());
  struct Case {
    std::string version;
    bool older;
  };
  // Built around the current tested release: with 1.2.0, "1.2.0-beta.1" comes before it and is
  // old, while "v1.2.0" is not read as a release and so is not. The fixed 0.4.2 and 999.0.0 must
  // stay below and above it.
  const std::vector<Case> cases = {
      {"0.4.2", true},
      {tested, false},
      {tested + "-beta.1", true},
      {"999.0.0", false},
      // What cannot be read as a release is not called old.
      {"local", false},
      {"", false},
      {"v" + tested, false},
  };
  for (const auto& c : cases) EXPECT_EQ(older_than_tested(c.version), c.older) << c.version;
}

// Tools written as small scripts into a folder that alone makes up PATH.
class ProbeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bin = fs::temp_directory_path() / ("gk-probe-" + std::to_string(::getpid()));
    // The name holds no test name, so tests of one process share this folder in turn; emptying it
    // keeps one test's tools from being found by the next.
    fs::remove_all(m_bin);
    fs::create_directories(m_bin);
    // Copied into a string before setenv() is called, because the pointer from getenv() may not
    // survive a change of the variable.
    m_saved_path = ::getenv("PATH");
    ::setenv("PATH", m_bin.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", m_saved_path.c_str(), 1);
    fs::remove_all(m_bin);
  }

  // Calling this again with the same name replaces the script, since the stream truncates the
  // file. The interpreter has an absolute path and so is found although PATH holds nothing but
  // m_bin.
  void tool(const std::string& name, const std::string& body) {
    const fs::path file = m_bin / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  std::string json(const ToolStatus& status) const { return support::to_compact(to_json(status)); }
  // Pasted into the expected JSON without escaping, which works as long as the folder's path has
  // no quote or backslash.
  std::string path_of(const std::string& name) const { return (m_bin / name).string(); }

  fs::path m_bin;
  std::string m_saved_path;
};

TEST_F(ProbeToolTest, ReportsWhatTheVersionRunGives) {
  // The output starts with blank lines, for which extract_opencode_version() alone gives nothing,
  // so they must be removed before it is called. The text on standard error must not show up.
  tool("ok", R"(printf '\n\n  tool 1.2.3\nsecond line\n'; echo ignored >&2)");
  // A failing exit status discards the version although one was printed; the path is still
  // reported.
  tool("fails", "echo 'tool 1.2.3'; exit 1");
  // Prints each argument with a bar behind it, then what it reads from standard input. The
  // expected "--version|stdin=" shows a single argument and an input that is empty.
  tool("args", R"(printf '%s|' "$@"; read -r line; echo "stdin=$line")");
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8, so U+FFFD is expected in its place.
  tool("bad-bytes", R"(printf 'v\377x\n')");
  tool("hangs", "exec sleep 30");
  // Written without tool() and so without the execute bit; it must be reported just like a missing
  // tool.
  std::ofstream(m_bin / "not-executable") << "#!/bin/sh\necho 1\n";

  struct Case {
    const char* name;
    std::string expected;
  };
  // probe_tool() by itself compares with no tested release, so these two keys keep their defaults.
  const std::string rest = R"(,"testedVersion":null,"outdated":false})";
  const std::vector<Case> cases = {
      {"ok", R"({"found":true,"path":")" + path_of("ok") + R"(","version":"tool 1.2.3")" + rest},
      {"fails", R"({"found":true,"path":")" + path_of("fails") + R"(","version":null)" + rest},
      {"args",
       R"({"found":true,"path":")" + path_of("args") + R"(","version":"--version|stdin=")" + rest},
      {"bad-bytes",
       R"({"found":true,"path":")" + path_of("bad-bytes") + "\",\"version\":\"v\uFFFDx\"" + rest},
      {"hangs", R"({"found":true,"path":")" + path_of("hangs") + R"(","version":null)" + rest},
      {"missing", R"({"found":false,"path":null,"version":null)" + rest},
      {"not-executable", R"({"found":false,"path":null,"version":null)" + rest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(probe_tool(c.name, extract_opencode_version, 300ms)), c.expected) << c.name;
  }
}

TEST_F(ProbeToolTest, EnvironmentProbesTheThreeToolsWithTheirExtractors) {
  tool("opencode", "echo '0.4.2'");
  tool("git", "echo 'git version 2.39.5'");
  tool("gh", R"(printf 'gh version 2.23.0 (2023-02-07)\nhttps://example.invalid\n')");
  const std::string tested(tested_opencode_version());
  const std::string untested = R"(,"testedVersion":null,"outdated":false})";
  // An opencode older than the tested release is found all the same, and marked.
  EXPECT_EQ(support::to_compact(to_json(probe_environment())),
            R"({"opencode":{"found":true,"path":")" + path_of("opencode") +
                R"(","version":"0.4.2","testedVersion":")" + tested + R"(","outdated":true},)" +
                R"("git":{"found":true,"path":")" + path_of("git") + R"(","version":"2.39.5")" +
                untested + R"(,"gh":{"found":true,"path":")" + path_of("gh") +
                R"(","version":"2.23.0")" + untested + "}");

  // Overwrites the older script; a version equal to the tested one is not outdated.
  tool("opencode", "echo '" + tested + "'");
  EXPECT_EQ(support::to_compact(to_json(probe_environment().opencode)),
            R"({"found":true,"path":")" + path_of("opencode") + R"(","version":")" + tested +
                R"(","testedVersion":")" + tested + R"(","outdated":false})");
  // With opencode gone the tested version is still reported, but without a version of its own it
  // is not outdated.
  fs::remove(m_bin / "opencode");
  fs::remove(m_bin / "gh");
  EXPECT_EQ(support::to_compact(to_json(probe_environment().opencode)),
            R"({"found":false,"path":null,"version":null,"testedVersion":")" + tested +
                R"(","outdated":false})");
  EXPECT_EQ(support::to_compact(to_json(probe_environment().gh)),
            R"({"found":false,"path":null,"version":null)" + untested);
}

TEST_F(ProbeToolTest, GhRunsWithoutColourAndItsVersionShowsNoToken) {
  ::setenv("CLICOLOR_FORCE", "1", 1);
  ::setenv("GH_FORCE_TTY", "1", 1);
  // ${NAME-unset} gives "unset" only for a variable that does not exist, not for an empty one. The
  // expected "1-unset-unset" thus means that gh gets NO_COLOR=1 and that both forcing variables,
  // set in this process, are removed for it.
  tool("gh",
       R"(echo "gh version ${NO_COLOR-unset}-${CLICOLOR_FORCE-unset}-${GH_FORCE_TTY-unset}")");
  EXPECT_EQ(probe_environment().gh.version, "1-unset-unset");
  ::unsetenv("CLICOLOR_FORCE");
  ::unsetenv("GH_FORCE_TTY");

  const fs::path said = m_bin / "said";
  // cat needs its full path because PATH holds only m_bin. Reading from a file lets each token
  // form go through without quoting it for the shell.
  tool("gh", "/bin/cat '" + said.string() + "'");
  for (const testkit::TokenForm& form : testkit::token_forms()) {
    std::ofstream(said) << "gh version " << form.text << " (2024-01-01)\n";
    const std::optional<std::string> version = probe_environment().gh.version;
    // A version must remain, or the two checks below would have nothing to look at.
    ASSERT_TRUE(version.has_value()) << form.name;
    EXPECT_EQ(testkit::shown_piece(*version, form), std::nullopt) << form.name << ": " << *version;
    // The escape character begins terminal control sequences and must not reach the reported
    // version either.
    EXPECT_EQ(version->find('\x1b'), std::string::npos) << form.name;
  }
}

TEST(ProbeRealToolsTest, GitReportsItsOwnVersion) {
  // The expected version comes from a separate run, so the test holds for whichever git is
  // installed.
  const auto run = support::run({.program = "git", .args = {"--version"}});
  ASSERT_TRUE(run.ok()) << run.describe();
  const ToolStatus git = probe_tool("git", extract_git_version);
  EXPECT_TRUE(git.found);
  EXPECT_EQ(git.path, support::find_executable("git")->string());
  EXPECT_EQ(git.version, extract_git_version(run.out));
  // Two empty optionals compare equal, so the line above would also pass if no version had been
  // read at all.
  EXPECT_TRUE(git.version.has_value());
}

}  // namespace
}  // namespace env
