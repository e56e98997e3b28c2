// Ids, codenames and branch names: pure functions whose outputs are stored in registry.json and
// in git, so their exact texts matter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "project/branch_name.h"
#include "project/codename.h"
#include "project/ids.h"

namespace project {
namespace {

// Pins the exact strings returned by the id, codename, branch and folder functions, using fixed
// inputs and whole-string comparison. Codenames take their time as a number or from a callable, so
// the real clock plays no part. A changed expectation means that names and ids already stored no
// longer match what the functions now produce.
TEST(IdFor, MatchesKnownVectors) {
  struct Case {
    std::string text;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"abc", "ef09e0f4895a251d"},
      {"/f", "0dd6f8adc7fb4d62"},  // leading zero kept
      {"", "30406ea523c53def"},
  };
  for (const Case& c : cases) EXPECT_EQ(id_for(c.text), c.id) << c.text;
  EXPECT_EQ(base_workspace_id(id_for("abc")), "ef09e0f4895a251d-base");
}

// The byte FF cannot occur in UTF-8, so path_text puts U+FFFD (EF BF BD) in its place before the
// text is hashed. A path that really contains U+FFFD there gets the same id.
TEST(IdFor, HashesInvalidUtf8PathsAsReplacedText) {
  std::filesystem::path bad(std::string("/tmp/a\xff"));
  EXPECT_EQ(path_text(bad), "/tmp/a\xEF\xBF\xBD");
  EXPECT_EQ(id_for(path_text(bad)), id_for("/tmp/a\xEF\xBF\xBD"));
}

TEST(Codename, DrawsAdjectiveAndAnimalFromTheClock) {
  EXPECT_EQ(codename_for(0), "bubbly-cheetah");
  EXPECT_EQ(codename_for(97), "sunny-otter");
  EXPECT_EQ(codename_for(1000), "jolly-ferret");
  EXPECT_EQ(unique_codename({}, [] { return uint64_t{1000}; }), "jolly-ferret");
}

// With readings 0, 0, 1000 the first draw is taken, the second becomes bubbly-cheetah-2 and is
// taken too, and the third gets -3.
TEST(Codename, CollisionsAppendACounterToAFreshDraw) {
  // The fresh pair after a collision gets "-2" even when it was free itself.
  EXPECT_EQ(unique_codename({"bubbly-cheetah"}, testing::replay_clock({0, 97})), "sunny-otter-2");
  // A second collision redraws again and counts on.
  EXPECT_EQ(
      unique_codename({"bubbly-cheetah", "bubbly-cheetah-2"}, testing::replay_clock({0, 0, 1000})),
      "jolly-ferret-3");
}

// Each part between slashes is cleaned by itself, so "2.0 / hotfix" ends as 2-0/hotfix without
// stray dashes. The result holds at most 60 characters and does not end in a separator left by the
// cut: 59 x's plus " tail" would leave a dash as the 60th character, so 59 remain.
TEST(SanitizeBranch, FollowsTheNamingRules) {
  struct Case {
    std::string title;
    std::string branch;
  };
  const std::vector<Case> cases = {
      {"Fix login page", "fix-login-page"},
      {"feat/Add OAuth (v2)!", "feat/add-oauth-v2"},
      {"  --Hello__World--  ", "hello-world"},
      {"a//b", "a/b"},
      {"release/2.0 / hotfix", "release/2-0/hotfix"},
      {"Caf\xC3\xA9 au lait", "caf-au-lait"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n-code"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // KELVIN SIGN lower-cases to 'k'
      {"/", ""},
      {"", ""},
      {std::string(70, 'A'), std::string(60, 'a')},
      {std::string(59, 'x') + " tail", std::string(59, 'x')},
      {std::string(59, 'x') + "/tail", std::string(59, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_branch(c.title), c.branch) << c.title;
}

// Replaced characters are neither merged nor trimmed, unlike in sanitize_branch: "../x" keeps its
// length as "---x". Letters outside ASCII stay.
TEST(FolderName, KeepsAlphanumericsAndUnderscore) {
  EXPECT_EQ(folder_name("pr-42"), "pr-42");
  EXPECT_EQ(folder_name("a b/c"), "a-b-c");
  EXPECT_EQ(folder_name("\xC3\xBCn\xC3\xAF_1"), "\xC3\xBCn\xC3\xAF_1");
  EXPECT_EQ(folder_name("../x"), "---x");
  EXPECT_EQ(folder_name("jolly-ferret-2"), "jolly-ferret-2");
}

TEST(PrNames, UseTheNumberInDecimal) {
  EXPECT_EQ(pr_branch_name(42), "pr-42");
  EXPECT_EQ(pr_workspace_name("Add caching", 7), "Add caching");
  EXPECT_EQ(pr_workspace_name("", 7), "PR #7");
}

// A trailing slash does not hide the folder name. The path "/" has no folder name, so that quick
// chat adds no entry.
TEST(QuickChatNames, TakesTheFolderNamesOfQuickChatsOnly) {
  const std::vector<Workspace> workspaces = {
      {.id = "1", .kind = WorkspaceKind::QuickChat, .path = "/data/quick-chats/sunny-otter"},
      {.id = "2", .kind = WorkspaceKind::Worktree, .path = "/data/worktrees/p/jolly-ferret"},
      {.id = "3", .kind = WorkspaceKind::QuickChat, .path = "/data/quick-chats/witty-lynx/"},
      {.id = "4", .kind = WorkspaceKind::QuickChat, .path = "/"},
  };
  EXPECT_EQ(quick_chat_names(workspaces), (std::vector<std::string>{"sunny-otter", "witty-lynx"}));
}

}  // namespace
}  // namespace project
