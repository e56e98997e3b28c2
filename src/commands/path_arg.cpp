#include "commands/path_arg.h"

namespace commands {

support::Result<PathArg> PathArg::from(std::string text) {
  if (text.find('\0') != std::string::npos) {
    return support::fail("a NUL character is not allowed here");
  }
  return PathArg(std::move(text));
}

}  // namespace commands
