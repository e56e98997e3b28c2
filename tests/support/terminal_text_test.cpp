/*
 * Feeds raw terminal output through plain_terminal_text and compares the result with the text a
 * reader should see. Escape sequences and most control characters vanish, tabs and newlines stay,
 * and CRLF or a lone CR becomes one newline.
 */
#include "support/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

TEST(PlainTerminalText, RemovesEscapesAndKeepsLines) {
  struct Case {
    std::string label;
    std::string in;
    std::string out;
  };
  // Some literals are split because a hex escape takes in all the hex digits that follow: "\x1b"
  // joined to "7saved" would be read as the single escape \x1b7. The bytes C2 9B are the UTF-8
  // form of U+009B, the one-character CSI.
  const std::vector<Case> cases = {
      {"plain", "nothing to do", "nothing to do"},
      // What opencode writes when it cannot set up its database.
      {"colours and lines",
       "\x1b[91m\x1b[1mError: \x1b[0mUnexpected error\n\nFailed query: CREATE TABLE `w`",
       "Error: Unexpected error\n\nFailed query: CREATE TABLE `w`"},
      {"parameters and intermediates", "a\x1b[38;5;196mb\x1b[?25lc\x1b[2 qd", "abcd"},
      {"cursor moves and erases", "50%\x1b[2K\x1b[1Gdone", "50%done"},
      {"window title ended by BEL", "\x1b]0;title\x07text", "text"},
      {"hyperlink ended by ESC \\", "\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"two-byte escapes",
       "\x1b"
       "7saved\x1b"
       "8",
       "saved"},
      {"one-byte CSI",
       "red\xc2\x9b"
       "31mtext",
       "redtext"},
      {"cut-off sequence at the end", "text\x1b[31", "text"},
      {"lone ESC at the end", "text\x1b", "text"},
      {"a byte that is no sequence byte ends it", "a\x1b[3\xc3\xa9", "a\xc3\xa9"},
      {"CRLF and CR", "one\r\ntwo\rthree", "one\ntwo\nthree"},
      {"other controls", "bell\x07 back\x08 del\x7f tab\tend", "bell back del tab\tend"},
      {"UTF-8 and invalid bytes kept", "caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_terminal_text(c.in), c.out) << c.label;
}

}  // namespace
}  // namespace support
