/*
 * Builds one line of text from the options in the order given; an empty list gives an empty
 * string.
 */
#include "chat/config_log.h"

#include <fmt/format.h>

#include "support/json/reader.h"

namespace chat {

std::string options_log_text(const std::vector<model::ConfigOption>& options) {
  std::string out;
  for (const auto& o : options) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}({})={}", o.id, support::debug_quoted(o.category.value_or("-")),
                       o.current_value);
  }
  return out;
}

}  // namespace chat
