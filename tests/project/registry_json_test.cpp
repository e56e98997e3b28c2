// registry.json's exact bytes and the strict reading rules of its records and of the
// update_project / set_autofix_mode arguments.
#include "project/registry_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace project {
namespace {

// Checks the stored form of the registry in both directions, then the decoders for command
// arguments. Encoding is compared byte for byte, so key order, indentation and explicit nulls are
// part of the contract. Reading is looser than writing in chosen places, such as absent optional
// keys, unknown keys and records given as arrays, and strict elsewhere. The file decoder takes
// text, while the project update decoder takes JSON that is already parsed, which is why their
// errors are compared differently.
TEST(RegistryJson, EmptyRegistryIsFourLinesWithoutFinalBreak) {
  EXPECT_EQ(encode_registry({}), "{\n  \"projects\": [],\n  \"workspaces\": []\n}");
}

// The data behind kFilled; change the two together. The base workspace leaves its optional fields
// unset to show the defaults, while the worktree sets most of them. Its name is an empty string
// rather than unset, so the pair shows that "" and null stay distinct when written and read back.
RegistryData filled() {
  return RegistryData{
      .projects = {{
          .id = "p1",
          .name = "Caf\xC3\xA9",
          .root_path = "/repo",
          .default_branch = "main",
          .prompts =
              {.init_workspace = "Say \"hi\"\n", .commit = "c", .push = "p", .create_pr = "x"},
      }},
      .workspaces =
          {
              {.id = "p1-base",
               .project_id = "p1",
               .kind = WorkspaceKind::Base,
               .path = "/repo",
               .branch = "main"},
              {.id = "w2",
               .project_id = "p1",
               .kind = WorkspaceKind::Worktree,
               .path = "/data/worktrees/p1/pr-7",
               .branch = "pr-7",
               .name = "",
               .base_branch = "main",
               .autofix_mode = AutofixMode::Super,
               .pr_number = 7,
               .pr_url = "https://example.test/pr/7",
               .pr_is_fork = true,
               .pr = git::PrStatus{.number = 7,
                                   .url = "https://example.test/pr/7",
                                   .state = git::PrState::Open,
                                   .head_branch = "feature",
                                   .head_sha = "abc123",
                                   .checks = {{.name = "ci",
                                               .bucket = git::CheckBucket::Failure,
                                               .state = "FAILURE",
                                               .url = std::nullopt,
                                               .workflow = "build"}},
                                   .rollup = git::Rollup::Failure}},
          },
  };
}

constexpr std::string_view kFilled = R"({
  "projects": [
    {
      "id": "p1",
      "name": "Café",
      "root_path": "/repo",
      "default_branch": "main",
      "default_model_key": null,
      "prompts": {
        "init_workspace": "Say \"hi\"\n",
        "commit": "c",
        "merge": null,
        "push": "p",
        "create_pr": "x"
      },
      "account_id": null
    }
  ],
  "workspaces": [
    {
      "id": "p1-base",
      "project_id": "p1",
      "kind": "Base",
      "path": "/repo",
      "branch": "main",
      "name": null,
      "base_branch": null,
      "init_prompt": null,
      "autofix_mode": "off",
      "session_id": null,
      "model": null,
      "effort": null,
      "pr_number": null,
      "pr_url": null,
      "pr_head_repo": null,
      "pr_is_fork": false,
      "pr": null
    },
    {
      "id": "w2",
      "project_id": "p1",
      "kind": "Worktree",
      "path": "/data/worktrees/p1/pr-7",
      "branch": "pr-7",
      "name": "",
      "base_branch": "main",
      "init_prompt": null,
      "autofix_mode": "super",
      "session_id": null,
      "model": null,
      "effort": null,
      "pr_number": 7,
      "pr_url": "https://example.test/pr/7",
      "pr_head_repo": null,
      "pr_is_fork": true,
      "pr": {
        "number": 7,
        "url": "https://example.test/pr/7",
        "state": "OPEN",
        "head_branch": "feature",
        "head_sha": "abc123",
        "checks": [
          {
            "name": "ci",
            "bucket": "failure",
            "state": "FAILURE",
            "url": null,
            "workflow": "build"
          }
        ],
        "rollup": "failure"
      }
    }
  ]
})";

// Decoding starts from the literal rather than from the encoder's output, so a mistake made the
// same way in both directions cannot cancel out. The final comparison shows that no field of the
// sample is lost or altered on the way back.
TEST(RegistryJson, FilledRegistryHasExactKeyOrderAndLayout) {
  EXPECT_EQ(encode_registry(filled()), kFilled);
  auto back = decode_registry(kFilled);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, filled());
}

// The project's fields stand at the top level of the view, with no "project" key around them, and
// "workspaces" follows directly after account_id. Only the beginning is compared: the expected
// text stops after the first workspace's id, because the full workspace layout is already covered
// by kFilled.
TEST(RegistryJson, CommandResultsAreCompactWithTheSameKeys) {
  ProjectView view{.project = filled().projects[0], .workspaces = {filled().workspaces[0]}};
  std::string compact = support::to_compact(view);
  EXPECT_TRUE(compact.starts_with(
      R"({"id":"p1","name":"Café","root_path":"/repo","default_branch":"main",)"
      R"("default_model_key":null,"prompts":{"init_workspace":"Say \"hi\"\n","commit":"c",)"
      R"("merge":null,"push":"p","create_pr":"x"},"account_id":null,"workspaces":[{"id":"p1-base",)"))
      << compact;
}

// An unfinished registry whose workspace object is still open after id, project_id, kind and path.
// A case appends further fields, each with a leading comma, and must then close the object, the
// list and the registry with "}]}".
constexpr std::string_view kWorkspaceHead =
    R"({"projects":[],"workspaces":[{"id":"w","project_id":"p","kind":"Worktree","path":"/w")";

// These inputs differ from what encode_registry writes but must still load. Each case carries its
// own check, since what matters is which value a missing or unusual field turns into, not only
// that decoding succeeds.
TEST(RegistryJson, AcceptsTheTolerantForms) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const RegistryData&)> check;
  };
  const std::vector<Case> cases = {
      {"defaults for absent mode and fork flag", std::string(kWorkspaceHead) + "}]}",
       [](const RegistryData& d) {
         // Absence is what selects the default here. An explicit null for autofix_mode or
         // pr_is_fork is an error, as the rejection cases show.
         EXPECT_EQ(d.workspaces.at(0).autofix_mode, AutofixMode::Off);
         EXPECT_FALSE(d.workspaces.at(0).pr_is_fork);
         EXPECT_EQ(d.workspaces.at(0).branch, std::nullopt);
       }},
      {"unknown keys skipped",
       R"({"projects":[{"id":"p","name":"n","root_path":"/r","prompts":{},"extra":[1,{}]}],)"
       R"("workspaces":[],"version":3})",
       [](const RegistryData& d) {
         // An empty prompts object gives five unset prompts, but the prompts key itself must be
         // there: a project without it is refused.
         EXPECT_EQ(d.projects.at(0).prompts, ProjectPrompts{});
         EXPECT_EQ(d.projects.at(0).default_branch, std::nullopt);
       }},
      {"missing prompt is none",
       R"({"projects":[{"id":"p","name":"n","root_path":"/r","prompts":{"commit":"c"}}],)"
       R"("workspaces":[]})",
       [](const RegistryData& d) {
         EXPECT_EQ(d.projects.at(0).prompts, ProjectPrompts{.commit = "c"});
       }},
      {"blank lines after the value", "{\"projects\":[],\"workspaces\":[]}\n\r\n\t ",
       [](const RegistryData& d) { EXPECT_TRUE(d.projects.empty()); }},
      {"negative pr number", std::string(kWorkspaceHead) + R"(,"pr_number":-5}]})",
       [](const RegistryData& d) { EXPECT_EQ(d.workspaces.at(0).pr_number, -5); }},
      {"records as arrays",
       R"([[["p","n","/r",null,null,[null,"c",null,null,null]]],)"
       R"([["w","p","QuickChat","/q",null]]])",
       [](const RegistryData& d) {
         // Array elements are matched by position in the order in which the keys are written, so
         // the second prompt is commit. Trailing fields may be missing: the project has six of its
         // seven elements and gets no account_id. The workspace stops after its fifth element,
         // branch, which has to be present as null; the same array with four elements is rejected
         // as "invalid length 4".
         EXPECT_EQ(d.projects.at(0).prompts.commit, "c");
         EXPECT_EQ(d.projects.at(0).account_id, std::nullopt);
         EXPECT_EQ(d.workspaces.at(0).kind, WorkspaceKind::QuickChat);
       }},
      {"check without url and workflow",
       std::string(kWorkspaceHead) +
           R"(,"pr":{"number":1,"url":"u","state":"OPEN","head_branch":"h","head_sha":"s",)"
           R"("checks":[{"name":"c","bucket":"pending","state":""}],"rollup":"pending"}}]})",
       [](const RegistryData& d) {
         const auto& check = d.workspaces.at(0).pr->checks.at(0);
         EXPECT_EQ(check.url, std::nullopt);
         EXPECT_EQ(check.workflow, std::nullopt);
       }},
  };
  // The trace adds the case name to failures raised inside the check function as well. A failed
  // ASSERT_TRUE leaves the whole test, so the check never dereferences a missing result, and the
  // cases after it do not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = decode_registry(c.text);
    ASSERT_TRUE(data) << data.error();
    c.check(*data);
  }
}

// Values are not converted to fit: "12" and 1.5 are both refused for pr_number. The second path is
// a duplicate because kWorkspaceHead already holds one. Unknown keys are skipped in objects, but
// an extra array element is not: the project array with eight elements, one more than the record
// has fields, fails with "trailing characters".
TEST(RegistryJson, RejectsMalformedContent) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  // A std::string is needed because the cases append literals with +, which a string_view does not
  // offer.
  const std::string head(kWorkspaceHead);
  const std::vector<Case> cases = {
      {R"({"projects":[],"workspaces":[{"id":"w","project_id":"p","path":"/w"}]})",
       "missing field `kind`"},
      {head + R"(,"autofix_mode":"Auto"}]})",
       "unknown variant `Auto`, expected one of `off`, `auto`, `super`"},
      {head + R"(,"autofix_mode":null}]})", "expected value"},
      {head + R"(,"pr_is_fork":null}]})", "invalid type: null, expected a boolean"},
      {head + R"(,"pr_number":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
      {head + R"(,"pr_number":"12"}]})", "invalid type: string \"12\", expected i64"},
      {head + R"(,"path":"/x"}]})", "duplicate field `path`"},
      {head + R"(,"pr":{"number":1,"url":"u","state":"OPEN","head_branch":"h","head_sha":"s",)"
              R"("rollup":"none"}}]})",
       "missing field `checks`"},
      {R"({"projects":[{"id":"p","name":"n","root_path":"/r"}],"workspaces":[]})",
       "missing field `prompts`"},
      {R"({"projects":[]})", "missing field `workspaces`"},
      {R"({"projects":[],"workspaces":[]} x)", "trailing characters"},
      {R"({"projects":[],"workspaces":[["w","p","Base","/w"]]})", "invalid length 4"},
      {R"({"projects":[["p","n","/r",null,null,[null,null,null,null,null],null,1]],)"
       R"("workspaces":[]})",
       "trailing characters"},
      {R"({"projects":[],"workspaces":[)", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    auto data = decode_registry(c.text);
    ASSERT_FALSE(data) << c.text;
    // Only the start is compared, as the reader can add the position in the text after the
    // message.
    EXPECT_TRUE(data.error().text.starts_with(c.error_start)) << c.text << "\n -> " << data.error();
  }
}

// An empty string is a value and comes through as "", while null and an absent key both decode to
// nullopt; default_model_key and default_branch show the two ways. Prompts may be an array here
// too, and the unknown key x is skipped.
TEST(ProjectUpdateArgument, DecodesOptionalFields) {
  auto update = decode_project_update(support::Json::parse(
      R"({"name":"","default_model_key":null,"account_id":"","prompts":[null,"c",null,null,null],"x":1})"));
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->name, "");
  EXPECT_EQ(update->default_model_key, std::nullopt);
  EXPECT_EQ(update->default_branch, std::nullopt);
  EXPECT_EQ(update->account_id, "");
  EXPECT_EQ(update->prompts, ProjectPrompts{.commit = "c"});

  // A null for prompts leaves the whole group unset, which differs from a ProjectPrompts whose
  // five members are unset.
  auto cleared = decode_project_update(support::Json::parse(R"({"prompts":null})"));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->prompts, std::nullopt);
}

// The input is already parsed, so the messages carry no line or column and are compared in full.
// Prompts given as an array need exactly five elements, and too few and too many are reported with
// different texts: one element gives "invalid length 1", six give "invalid length 6, expected
// fewer elements in array".
TEST(ProjectUpdateArgument, RejectsWhatIsNotAnUpdate) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected struct ProjectUpdate"},
      {R"("x")", "invalid type: string \"x\", expected struct ProjectUpdate"},
      {R"({"prompts":"p"})", "invalid type: string \"p\", expected struct ProjectPrompts"},
      {R"({"prompts":[null]})", "invalid length 1, expected struct ProjectPrompts with 5 elements"},
      {R"({"prompts":[null,null,null,null,null,null]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      // The update itself is a record by key: no array form, whatever its length.
      {R"([null,null,null,null,null])", "invalid type: sequence, expected struct ProjectUpdate"},
      {R"([null,null,null,null,null,null])",
       "invalid type: sequence, expected struct ProjectUpdate"},
      {"[]", "invalid type: sequence, expected struct ProjectUpdate"},
  };
  for (const Case& c : cases) {
    auto update = decode_project_update(support::Json::parse(c.json));
    ASSERT_FALSE(update) << c.json;
    EXPECT_EQ(update.error().text, c.error) << c.json;
  }
}

// Matching is case-sensitive: "Super" is the enumerator's spelling but not the stored text, so it
// is refused. The message is the one that the registry reader gives for an unknown mode.
TEST(AutofixModeArgument, AcceptsExactlyTheThreeTexts) {
  EXPECT_EQ(decode_autofix_mode("off"), AutofixMode::Off);
  EXPECT_EQ(decode_autofix_mode("auto"), AutofixMode::Auto);
  EXPECT_EQ(decode_autofix_mode("super"), AutofixMode::Super);
  auto bad = decode_autofix_mode("Super");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "unknown variant `Super`, expected one of `off`, `auto`, `super`");
}

}  // namespace
}  // namespace project
