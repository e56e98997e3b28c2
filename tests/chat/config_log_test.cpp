/*
 * Checks the one-line text made from a list of config options: id, quoted category in parentheses,
 * then "=" and the current value, joined by ", ".
 */
#include "chat/config_log.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

using model::ConfigOption;

TEST(OptionsLogText, QuotesEveryCategoryTheNoneOneIncluded) {
  struct Case {
    std::vector<ConfigOption> options;
    std::string want;
  };
  // No category prints as "-", and a quote or newline inside a category comes out escaped.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{.id = "model", .name = "Model", .category = "model", .current_value = "p/m"}},
       R"(model("model")=p/m)"},
      {{{.id = "x", .name = "X", .current_value = "1"}}, R"(x("-")=1)"},
      {{{.id = "mode", .name = "Mode", .category = "mode", .current_value = "build"},
        {.id = "odd", .name = "Odd", .category = "a\"b\n", .current_value = ""}},
       R"(mode("mode")=build, odd("a\"b\n")=)"},
  };
  for (const Case& c : cases) EXPECT_EQ(options_log_text(c.options), c.want) << c.want;
}

}  // namespace
}  // namespace chat
