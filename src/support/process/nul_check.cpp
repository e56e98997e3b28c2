/*
 * Checks the program, arguments, working folder and environment changes in that order and names
 * only the first text that holds a NUL.
 */
#include "support/process/nul_check.h"

#include <string_view>

namespace support::detail {

std::optional<std::string> cut_by_nul(const SpawnOptions& options) {
  auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (holds_nul(options.program)) return "the program's name holds a NUL character";
  for (std::size_t i = 0; i < options.args.size(); ++i) {
    if (holds_nul(options.args[i])) {
      // Counted from 1 without the program, so args[0] is argument 1.
      return "argument " + std::to_string(i + 1) + " holds a NUL character";
    }
  }
  if (options.cwd && holds_nul(options.cwd->native())) {
    return "the working folder holds a NUL character";
  }
  for (const EnvChange& change : options.env) {
    if (holds_nul(change.name) || (change.value && holds_nul(*change.value))) {
      // Shows the name up to its first NUL, or whole when only the value holds one.
      return "the environment variable " + change.name.substr(0, change.name.find('\0')) +
             " holds a NUL character";
    }
  }
  return std::nullopt;
}

}  // namespace support::detail
