// A text of the page's that becomes a file path, a git argument or a command line. The system
// reads such a text only up to a NUL character and would act on the shorter text (a commit
// message "a\0b" would commit "a", a path "a\0b" would open "a"), so a `PathArg` never holds one:
// `from` is the only way to make it, and refuses a NUL with the sentence the page sees.
//
// The dispatcher makes one of every argument of kind `Path` or `OptionalPath` (command_table.h)
// while it checks the call, before any body runs; the bodies that hand a page's text to git take
// this type, so a new argument of theirs cannot reach git with its NUL kept.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/result.h"

namespace commands {

class PathArg {
 public:
  // "a NUL character is not allowed here" for a text holding one.
  static support::Result<PathArg> from(std::string text);

  const std::string& text() const { return m_text; }

 private:
  explicit PathArg(std::string text) : m_text(std::move(text)) {}

  std::string m_text;
};

// The text of a path that may be absent, as the services take it.
inline std::optional<std::string> text_of(const std::optional<PathArg>& path) {
  if (!path) return std::nullopt;
  return path->text();
}

}  // namespace commands
