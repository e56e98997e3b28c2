/*
 * Checks the two ends of title making: the fixed instruction put before a message, and the parsing
 * of the agent's answer into a title and an optional branch. Each answer runs through
 * parse_title_answer alone, with no engine or agent, and the whole result is compared.
 */
#include "engine/title.h"

#include <gtest/gtest.h>

#include "project/branch_name.h"

namespace engine::acp {
namespace {

TEST(TitleInstruction, IsTheFixedThreeLinesAndABlankLine) {
  // Counted in bytes: the dash looked for below takes three in UTF-8.
  EXPECT_EQ(kTitleInstruction.size(), 356u);
  EXPECT_TRUE(kTitleInstruction.ends_with("max 40 characters.\n\n"));
  EXPECT_NE(kTitleInstruction.find("task \u2014 kebab-case"), std::string_view::npos);
}

TEST(ParseTitleAnswer, FirstTwoCleanLines) {
  struct Case {
    std::string name;
    std::string answer;
    // None when no line is left after trimming; a title without a usable branch still counts.
    std::optional<GeneratedTitle> title;
  };
  std::string long_title(70, 'x');
  // The cut keeps 60 characters: 58 a's and four two-byte é's leave two é's, 62 bytes, where a cut
  // at 60 bytes would leave only one.
  std::vector<Case> cases = {
      {"quoted title and branch", "\"Fix Login Redirect\"\nfeature/fix-login-redirect\n",
       GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}},
      {"blank lines, carriage returns, quotes and spaces",
       "\n\r\n  \"Fix Login Redirect\" \r\n\n \" feature/fix-login-redirect\"\r\nignored\n",
       GeneratedTitle{"Fix Login Redirect", "feature/fix-login-redirect"}},
      {"cut after 60 characters", long_title, GeneratedTitle{std::string(60, 'x'), std::nullopt}},
      {"cut counts characters, not bytes", std::string(58, 'a') + "\u00e9\u00e9\u00e9\u00e9",
       GeneratedTitle{std::string(58, 'a') + "\u00e9\u00e9", std::nullopt}},
      {"only white space and quotes", " \"\" \n\t\"\n\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"one line", "Add Dark Mode", GeneratedTitle{"Add Dark Mode", std::nullopt}},
      {"labels are kept", "Line 1: Add Dark Mode\nLine 2: feature/dark-mode",
       GeneratedTitle{"Line 1: Add Dark Mode",
                      project::sanitize_branch("Line 2: feature/dark-mode")}},
      {"a branch line the sanitizer empties", "Add Dark Mode\n!!!\n",
       GeneratedTitle{"Add Dark Mode", std::nullopt}},
      {"inner quotes stay", "Say \"Hi\" Politely",
       GeneratedTitle{"Say \"Hi\" Politely", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_title_answer(c.answer), c.title) << c.name;
}

}  // namespace
}  // namespace engine::acp
