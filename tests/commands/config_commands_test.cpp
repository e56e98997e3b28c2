// OpenCode configuration, usage-event and small tool commands through the
// dispatcher: scopes, the default model's key order, and the switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_fixture.h"
#include "commands/server_commands.h"
#include "testkit/without_file_override.h"

namespace commands::testing {
namespace {

// Registered during static initialization, ahead of the test run, and owned by googletest from
// then on.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

// The members initialize in the order they are declared, and that order matters: global and repo
// take their paths from the harness, and base_id dispatches a command that needs both the harness
// and the finished repository.
struct ConfigCommands : ::testing::Test {
  Harness h;
  // The same path the harness gives its environment as the global OpenCode folder. Nothing creates
  // it up front, so a test that writes no file there sees the case of a missing configuration.
  fs::path global = h.dir.path() / "config" / "opencode";
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  std::string base_id =
      h.ok("add_project", {{"path", repo.string()}})["id"].get<std::string>() + "-base";

  void put_global(const std::string& text) { write_text(global / "opencode.json", text); }
  std::string global_text() { return read_text(global / "opencode.json"); }
};

TEST_F(ConfigCommands, ScopesNameTheirFolders) {
  struct Case {
    Json args;
    std::string want;
  };
  const std::string global_file = (global / "opencode.json").string();
  // Scope names are case-sensitive, and a null workspace id counts as a missing one. The global
  // scope ignores the id, so "nope" does no harm there, and a file that does not exist reads as
  // empty content with exists set to false, not as an error.
  const std::vector<Case> cases = {
      {{{"scope", "Global"}}, "err unknown config scope: Global"},
      {{{"scope", "project"}, {"workspaceId", nullptr}},
       "err workspace id required for project config"},
      {{{"scope", "project"}}, "err workspace id required for project config"},
      {{{"scope", "project"}, {"workspaceId", "nope"}}, "err unknown workspace"},
      {{{"scope", "global"}, {"workspaceId", "nope"}},
       "ok " + Json({{"path", global_file}, {"content", ""}, {"exists", false}}).dump()},
  };
  for (const Case& c : cases) EXPECT_EQ(show(h.call("read_config", c.args)), c.want) << c.args;

  // A project folder with opencode.jsonc keeps writing that file.
  write_text(repo / "opencode.jsonc", "// mine\n{}");
  // The text has a trailing comment and is not plain JSON, yet it is saved byte for byte: this
  // command does not parse or reformat. Its answer is the path it wrote.
  const Json written = h.ok(
      "write_config",
      {{"scope", "project"}, {"workspaceId", base_id}, {"content", "{\"a\": 1} // kept as is"}});
  EXPECT_EQ(written, (repo / "opencode.jsonc").string());
  EXPECT_EQ(read_text(repo / "opencode.jsonc"), "{\"a\": 1} // kept as is");
  EXPECT_EQ(h.ok("read_config", {{"scope", "project"}, {"workspaceId", base_id}}),
            Json({{"path", (repo / "opencode.jsonc").string()},
                  {"content", "{\"a\": 1} // kept as is"},
                  {"exists", true}}));
  EXPECT_EQ(show(h.call("write_config", {{"scope", "other"}, {"content", "x"}})),
            "err unknown config scope: other");
}

TEST_F(ConfigCommands, AProjectFileMustStayInsideTheWorkspace) {
  // A sibling of the repository, so "../bashrc" seen from a link in the repository's root leads to
  // this same file.
  const fs::path outside = h.dir.path() / "bashrc";
  write_text(outside, "export KEEP=1\n");
  fs::create_directories(repo / "config");
  write_text(repo / "config" / "shared.json", "{\"shared\": true}");
  const Json project = {{"scope", "project"}, {"workspaceId", base_id}};
  struct Case {
    std::string name;
    std::string file;
    fs::path target;  // what the link points at
    std::string want;
  };
  // The message names the file the link leads to in absolute form, even when the link itself is
  // relative.
  const std::string refused =
      "err opencode.json is a link to a file outside the workspace: " + outside.string();
  // The expected text is compared as a prefix, so a plain "ok" accepts whatever value follows it.
  const std::vector<Case> cases = {
      {"a link out of the workspace", "opencode.json", outside, refused},
      {"a relative link out of it", "opencode.json", "../bashrc", refused},
      {"a link to a file inside", "opencode.json", "config/shared.json", "ok"},
  };
  for (const Case& c : cases) {
    // Removing a symlink takes away the link and not its target, so neither target is lost between
    // cases.
    fs::remove(repo / c.file);
    fs::create_symlink(c.target, repo / c.file);
    Json write_args = project;
    write_args["content"] = "{\"saved\": 1}";
    // Reading comes first, so it sees the target before the write changes it. Both have to be
    // refused for an outside link, since reading alone would already reveal the file.
    const std::string read = show(h.call("read_config", project));
    const std::string written = show(h.call("write_config", write_args));
    EXPECT_EQ(read.substr(0, c.want.size()), c.want) << c.name << ": " << read;
    EXPECT_EQ(written.substr(0, c.want.size()), c.want) << c.name << ": " << written;
    // A permitted write goes through to the target and leaves the link in place; replacing the
    // link with a regular file would cut the user's shared file off.
    EXPECT_TRUE(fs::is_symlink(repo / c.file)) << c.name;
    fs::remove(repo / c.file);
  }
  // The two refused cases left the outside file as it was, while the third one changed the file
  // inside the workspace.
  EXPECT_EQ(read_text(outside), "export KEEP=1\n");
  EXPECT_EQ(read_text(repo / "config" / "shared.json"), "{\"saved\": 1}");

  // The global file is the user's own: a link out of its folder is followed.
  fs::create_directories(global);
  fs::create_symlink(outside, global / "opencode.json");
  EXPECT_EQ(h.ok("write_config", {{"scope", "global"}, {"content", "{}"}}),
            (global / "opencode.json").string());
  EXPECT_EQ(read_text(outside), "{}");
}

TEST_F(ConfigCommands, WriteConfigReplacesTheFileByRename) {
  // There must be a file to begin with, so that there is an old inode to compare against.
  put_global("{}");
  struct stat before {};
  ASSERT_EQ(::stat((global / "opencode.json").c_str(), &before), 0);
  EXPECT_EQ(h.ok("write_config", {{"scope", "global"}, {"content", "{\"model\": \"x/y\"}"}}),
            (global / "opencode.json").string());
  struct stat after {};
  ASSERT_EQ(::stat((global / "opencode.json").c_str(), &after), 0);
  // A new inode: the old file was never truncated in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(global_text(), "{\"model\": \"x/y\"}");
  // The new text has to be written under another name before the rename, so the listing also
  // checks that no such temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(global)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"opencode.json"});
}

TEST_F(ConfigCommands, DefaultModelReadAndSetInPlace) {
  struct Read {
    std::optional<std::string> file;
    std::string want;
  };
  // Reading never fails: no file, an empty one, one with comments and a model that is not a string
  // all give null.
  for (const Read& r : std::vector<Read>{{std::nullopt, "ok null"},
                                         {"", "ok null"},
                                         {"// c\n{\"model\": \"a/b\"}", "ok null"},
                                         {"{\"model\": 5}", "ok null"},
                                         {"{\"model\": \"a/b\"}", R"(ok "a/b")"}}) {
    // Deletes the folder and not just the file, so the case without a file runs with the folder
    // missing too.
    fs::remove_all(global);
    if (r.file) put_global(*r.file);
    EXPECT_EQ(show(h.call("get_default_model")), r.want) << r.file.value_or("(none)");
  }

  struct Set {
    std::optional<std::string> file;
    std::string model;
    std::string want;  // the file afterwards, or the error
  };
  // An empty model removes the key, and the last key then moves into the gap: from model, A, B
  // comes B, A. Setting a model keeps the other keys in order and adds a missing one at the end.
  // The result is always written with two-space indentation.
  const std::vector<Set> sets = {
      {std::nullopt, "p/m", "{\n  \"model\": \"p/m\"\n}"},
      {std::nullopt, "", "{}"},
      {R"({"model": "old", "A": 1, "B": 2})", "", "{\n  \"B\": 2,\n  \"A\": 1\n}"},
      {R"({"A": 1, "model": "old"})", "new", "{\n  \"A\": 1,\n  \"model\": \"new\"\n}"},
      {R"({"A": 1})", "new", "{\n  \"A\": 1,\n  \"model\": \"new\"\n}"},
      {"[1]", "new", "err opencode config root is not a JSON object"},
  };
  for (const Set& s : sets) {
    fs::remove_all(global);
    if (s.file) put_global(*s.file);
    const std::string got = show(h.call("set_default_model", {{"model", s.model}}));
    // The expected text also selects the check. A row that expects an error must supply a file,
    // because its content is read below to show it was left unchanged.
    if (s.want.rfind("err ", 0) == 0) {
      EXPECT_EQ(got, s.want);
      EXPECT_EQ(global_text(), *s.file) << "a refused file is left alone";
    } else {
      EXPECT_EQ(got, "ok null");
      EXPECT_EQ(global_text(), s.want) << s.file.value_or("(none)") << " / " << s.model;
    }
  }
  // A file with comments reads as having no model, but setting one is refused, since rewriting it
  // as plain JSON would lose the comments. The match stops at the parenthesis, before the parser's
  // own reason.
  put_global("{ // comment\n}");
  const std::string refused = show(h.call("set_default_model", {{"model", "m"}}));
  EXPECT_EQ(refused.rfind("err " + (global / "opencode.json").string() + " isn't plain JSON (", 0),
            0u)
      << refused;
}

TEST_F(ConfigCommands, UsageEventSwitch) {
  // Sharing is on until an opt-out marker exists in the data folder. Turning it off creates the
  // marker and turning it on deletes it, which is what the file checks follow.
  EXPECT_EQ(show(h.call("telemetry_get_enabled")), "ok true");
  EXPECT_EQ(show(h.call("telemetry_set_enabled", {{"enabled", false}})), "ok null");
  EXPECT_EQ(show(h.call("telemetry_get_enabled")), "ok false");
  EXPECT_TRUE(fs::exists(h.dir.path() / "data" / "telemetry-opt-out"));
  // With sharing off, events and page views still succeed, so the page need not ask about the
  // switch before sending one.
  EXPECT_EQ(show(h.call("telemetry_event", {{"name", "x"}, {"url", "/"}, {"data", Json::array()}})),
            "ok null");
  EXPECT_EQ(show(h.call("telemetry_pageview", {{"url", "/session"}})), "ok null");
  EXPECT_EQ(show(h.call("telemetry_set_enabled", {{"enabled", true}})), "ok null");
  EXPECT_FALSE(fs::exists(h.dir.path() / "data" / "telemetry-opt-out"));
  // A marker that cannot be written is the command's error, and sharing stays on.
  fs::permissions(h.dir.path() / "data", fs::perms(0555));
  {
    // A process with root's override ignores mode bits, so the read-only folder alone would not
    // make the write fail there. The guard lasts only for this block.
    testkit::WithoutFileOverride as_its_owner;
    EXPECT_EQ(show(h.call("telemetry_set_enabled", {{"enabled", false}})),
              "err failed to write " + (h.dir.path() / "data" / "telemetry-opt-out").string() +
                  ": Permission denied");
  }
  // Deleting entries needs write permission on their folder, so the mode is restored before the
  // fixture cleans up.
  fs::permissions(h.dir.path() / "data", fs::perms(0755));
  EXPECT_EQ(show(h.call("telemetry_get_enabled")), "ok true");
  // The service is taken before the arguments.
  h.services.telemetry = nullptr;
  // The empty arguments also lack the url, so getting the service error shows which check comes
  // first.
  EXPECT_EQ(show(h.call("telemetry_pageview", Json::object())),
            "err service `telemetry` is not available for command `telemetry_pageview`");
}

// Encoding works byte by byte, so the two UTF-8 bytes C3 A9 of one letter become %C3%A9. A slash
// is encoded as well, which keeps the input a single segment. A percent sign becomes %25, so text
// that is already encoded gets encoded again and must not be passed in.
TEST(PathSegment, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"plain-Name_1.2~", "plain-Name_1.2~"},
                                         {"a b", "a%20b"},
                                         {"a/b", "a%2Fb"},
                                         {"line\n", "line%0A"},
                                         {"\xC3\xA9", "%C3%A9"},
                                         {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
                                         {"%", "%25"}})
    EXPECT_EQ(encode_path_segment(c.in), c.want) << c.in;
}

TEST_F(ConfigCommands, ProbeReportsEachTool) {
  // Only git is required to be found, because the fixture could not have built its repository
  // without it. The other tools may be absent on the machine, so just their keys are checked.
  const Json report = h.ok("probe_environment");
  ASSERT_TRUE(report.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // The tools, then what the start found to tell (nothing, for a start that set nothing aside).
  EXPECT_EQ(keys, (std::vector<std::string>{"opencode", "git", "gh", "notices"}));
  // The harness's environment reports no start-up notices, and that must appear as an empty list,
  // not as null or a missing key.
  EXPECT_EQ(report["notices"], Json::array());
  EXPECT_EQ(report["git"]["found"], true);
  EXPECT_TRUE(report["git"]["version"].is_string());
}

}  // namespace
}  // namespace commands::testing
