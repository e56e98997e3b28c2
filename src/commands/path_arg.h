// Texts of the page's that the system reads only up to a NUL character and would act on the
// shorter text: a file path, a git argument or a command line (a path "a\0b" would open "a"), and
// a commit message, which git would record as "a". Neither type ever holds a NUL: `from` is the
// only way to make one with a text, and refuses a NUL with the sentence the page sees.
//
// The dispatcher makes one of every argument declared with either type (command_list.h) while it
// decodes the call, before any body runs; the bodies that hand a page's text to git take these
// types, so a new argument of theirs cannot reach git with its NUL kept.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/result.h"

namespace commands {

// "a NUL character is not allowed here" for a text holding one.
[[nodiscard]] support::Status refuse_nul(const std::string& text);

template <class Tag>
class NulFreeText {
 public:
  NulFreeText() = default;

  static support::Result<NulFreeText> from(std::string text) {
    if (auto ok = refuse_nul(text); !ok) return support::fail(std::move(ok.error()));
    return NulFreeText(std::move(text));
  }

  const std::string& text() const { return m_text; }

 private:
  explicit NulFreeText(std::string text) : m_text(std::move(text)) {}

  std::string m_text;
};

// A text that becomes a file path, a git argument (a revision, a host) or a command line: an
// argument of kind `Path` (command_table.h).
using PathArg = NulFreeText<struct PathTag>;
// A commit message: a `Text` argument, kept as the person wrote it, that git still cuts at a NUL.
using MessageArg = NulFreeText<struct MessageTag>;

// The text of a path that may be absent, as the services take it.
inline std::optional<std::string> text_of(const std::optional<PathArg>& path) {
  if (!path) return std::nullopt;
  return path->text();
}

}  // namespace commands
