/*
 * Quotes log texts through the shared escaper, wrapping optional ones so absence stays distinct.
 */
#include "engine/debug_text.h"

#include "support/json/escape.h"

namespace engine {

std::string debug_quote(std::string_view text) {
  std::string out;
  // Room for both quotes; escapes can still make it grow.
  out.reserve(text.size() + 2);
  support::append_quoted(out, text, support::Quoting::Debug);
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + debug_quote(*text) + ")";
}

}  // namespace engine
