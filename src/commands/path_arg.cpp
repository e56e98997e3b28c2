/*
 * Searches the text's full stored length, so "a\0b" is refused at index 1, while empty text
 * passes.
 */
#include "commands/path_arg.h"

namespace commands {

support::Status refuse_nul(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    return support::fail("a NUL character is not allowed here");
  }
  return {};
}

}  // namespace commands
