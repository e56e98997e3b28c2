/*
 * Picks the one-time code out of a line, builds the failure text from a log and turns ids into
 * folder names. Each function works on its arguments alone and keeps no state.
 */
#include "github/login.h"

#include <vector>

#include "support/unicode.h"

namespace github::login {
namespace {

bool code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_code(std::string_view piece) {
  size_t dash = piece.find('-');
  // "AB12-9XYZ" passes: its first dash is at index 4 and its length is 9. A second dash fails
  // below, because code_char does not accept one.
  if (dash != 4 || piece.size() != 9) return false;
  for (size_t i = 0; i < piece.size(); ++i) {
    if (i != 4 && !code_char(piece[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> extract_device_code(std::string_view raw) {
  // Decoding first gives valid text, so the loop can step by whole characters and a byte inside a
  // longer one is not taken for a separator.
  std::string line = support::decode_lossy(raw);
  size_t start = 0;
  auto check = [&](size_t end) -> std::optional<std::string> {
    std::string_view piece = support::trim(std::string_view(line).substr(start, end - start));
    if (is_code(piece)) return std::string(piece);
    return std::nullopt;
  };
  for (size_t i = 0; i < line.size();) {
    support::ScalarAt s = support::decode_at(line, i);
    bool separator =
        support::is_whitespace(s.value) || s.value == U'.' || s.value == U',' || s.value == U':';
    if (separator) {
      if (auto code = check(i)) return code;
      // The next word starts after the separator's full byte length, as whitespace may be more
      // than one byte long.
      start = i + s.length;
    }
    i += s.length;
  }
  // The last word has no separator behind it: in "code: AB12-CD34" the code is found only here.
  return check(line.size());
}

std::string failure_text(std::string_view log) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(log.substr(start));
      break;
    }
    std::string_view line = log.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string text;
  // Takes lines from the end: "a\nb\nc\nd\n" gives "d c b", as the closing newline adds no empty
  // line.
  for (size_t n = 0; n < 3 && n < lines.size(); ++n) {
    if (n > 0) text += ' ';
    text += lines[lines.size() - 1 - n];
  }
  if (text.empty()) return "GitHub sign-in failed";
  return text;
}

}  // namespace github::login

namespace github {

std::string dir_name_for(std::string_view id) {
  std::string out;
  support::for_each_scalar(id, [&](char32_t c) {
    bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                c == U'-' || c == U'.';
    // "github.com/a_b" becomes "github.com-a-b". The cast loses nothing, because a kept character
    // is ASCII.
    out.push_back(keep ? static_cast<char>(c) : '-');
  });
  return out;
}

}  // namespace github
