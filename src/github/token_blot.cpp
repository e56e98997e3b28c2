// The redaction of everything the core takes from gh's output (auth::blot_tokens).
//
// gh's text is matched as it would be read once its escapes are undone: percent-encoding and
// JSON's \u escapes of ASCII characters are decoded into a second text whose every byte knows
// where it came from, the token shapes are found there, and what they cover is hidden in the
// text as gh wrote it. A redaction that hides a little too much costs a word of an error text; one
// that misses shows a secret, so every rule below errs on the side of hiding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/auth.h"

namespace github::auth {
namespace {

using Range = std::pair<size_t, size_t>;  // [first, last) in the text gh wrote

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool alnum(char c) { return token_char(c) && c != '_'; }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool base64_char(char c) { return alnum(c) || c == '+' || c == '/'; }
bool base64url_char(char c) { return alnum(c) || c == '-' || c == '_'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The prefixed kinds and the length GitHub gives them, prefix included. A token that meets a
// line break goes on after it where the next line makes up that length: gh's text may be wrapped.
struct Kind {
  std::string_view prefix;
  size_t length;
};
constexpr std::array<Kind, 6> kKinds = {
    {{"github_pat_", 93}, {"ghp_", 40}, {"gho_", 40}, {"ghu_", 40}, {"ghs_", 40}, {"ghr_", 40}}};
constexpr size_t kClassicLength = 40;  // hexadecimal digits of the oldest kind

// gh's text with its escapes of ASCII characters decoded; `from[i]` is where byte i of `text`
// starts in the text it was decoded from, and `from[text.size()]` that text's end.
struct Decoded {
  std::string text;
  std::vector<size_t> from;
};

// One round of decoding: "%5F" and "\u005f" become "_". Escapes of other characters stay as
// they are, since no token, credential or header name holds one.
Decoded decode_once(std::string_view text) {
  Decoded out;
  out.text.reserve(text.size());
  out.from.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    int value = -1;
    size_t width = 1;
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) value = high * 16 + low, width = 3;
    } else if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
      int v = 0;
      for (size_t k = 2; k < 6 && v >= 0; ++k) {
        const int digit = hex_value(text[i + k]);
        v = digit < 0 ? -1 : v * 16 + digit;
      }
      if (v >= 0) value = v, width = 6;
    }
    if (value < 0 || value >= 0x80) value = -1, width = 1;
    out.from.push_back(i);
    out.text.push_back(value < 0 ? text[i] : static_cast<char>(value));
    i += width;
  }
  out.from.push_back(text.size());
  return out;
}

// Decoded until nothing changes (an escape of an escape, "%255F", takes two rounds), with the
// positions carried back to the text gh wrote.
Decoded decode(std::string_view text) {
  Decoded out = decode_once(text);
  for (int round = 0; round < 3 && out.text.size() != out.from.back(); ++round) {
    Decoded next = decode_once(out.text);
    if (next.text.size() == out.text.size()) break;
    for (size_t& at : next.from) at = out.from[at];
    out = std::move(next);
  }
  return out;
}

// The length of the line break at `at` ("\n" or "\r\n"), 0 when there is none.
size_t break_at(std::string_view d, size_t at) {
  if (at < d.size() && d[at] == '\n') return 1;
  if (at + 1 < d.size() && d[at] == '\r' && d[at + 1] == '\n') return 2;
  return 0;
}

bool starts_a_prefix(std::string_view d, size_t at) {
  return std::ranges::any_of(kKinds,
                             [&](const Kind& k) { return d.substr(at).starts_with(k.prefix); });
}

// A prefixed token starting at `at` (after any character at all: an escape's final letter, a
// digit, '%' or another word), read across the line breaks that cut it; the end of its range,
// or 0 when none starts there.
size_t prefixed_token_end(std::string_view d, size_t at) {
  if (d[at] != 'g') return 0;  // every prefix starts so; a line break before it is no part of it
  for (const Kind& kind : kKinds) {
    size_t pos = at;
    size_t count = 0;
    // The next character of the token; across a line break when the next line's first word
    // makes the token whole (or goes on to the next break), so an ordinary word that merely
    // starts the next line is not taken for a token's rest.
    auto next = [&](auto&& accept) {
      if (pos < d.size() && accept(d[pos])) return true;
      const size_t brk = break_at(d, pos);
      if (brk == 0 || pos + brk >= d.size() || !accept(d[pos + brk])) return false;
      if (count >= kind.prefix.size() && starts_a_prefix(d, pos + brk)) return false;
      size_t run = pos + brk;
      while (run < d.size() && token_char(d[run])) ++run;
      const size_t whole = count + (run - pos - brk);
      if (whole > kind.length || (whole < kind.length && break_at(d, run) == 0)) return false;
      pos += brk;
      return true;
    };
    bool prefix = true;
    for (char want : kind.prefix) {
      if (!next([&](char c) { return c == want; })) {
        prefix = false;
        break;
      }
      ++pos, ++count;
    }
    if (!prefix || !next(alnum)) continue;  // "ghp_" alone names the kind, it is no token
    while (next(token_char)) ++pos, ++count;
    return pos;
  }
  return 0;
}

// Case-insensitive match of the lower-case `word` at `at`.
bool word_at(std::string_view d, size_t at, std::string_view word) {
  if (at + word.size() > d.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (lower(d[at + k]) != word[k]) return false;
  }
  return true;
}

size_t line_end(std::string_view d, size_t at) {
  const size_t end = d.find_first_of("\r\n", at);
  return end == std::string_view::npos ? d.size() : end;
}

void skip_blanks(std::string_view d, size_t& at) {
  while (at < d.size() && (d[at] == ' ' || d[at] == '\t')) ++at;
}

// The value of an "Authorization:" header (or a JSON member or parameter of that name), whatever
// its scheme, to the end of its line.
std::optional<Range> authorization_value(std::string_view d, size_t at) {
  if (!word_at(d, at, "authorization")) return std::nullopt;
  size_t pos = at + 13;
  if (pos < d.size() && (d[pos] == '"' || d[pos] == '\'')) ++pos;
  skip_blanks(d, pos);
  if (pos >= d.size() || (d[pos] != ':' && d[pos] != '=')) return std::nullopt;
  ++pos;
  skip_blanks(d, pos);
  const size_t end = line_end(d, pos);
  if (end == pos) return std::nullopt;
  return Range{pos, end};
}

// Base64 decoded leniently (padding optional); none when a character is not of the alphabet.
std::optional<std::string> base64_decoded(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// The credentials of the Basic scheme: Base64 of a printable "user:secret".
std::optional<Range> basic_credentials(std::string_view d, size_t at) {
  if (!word_at(d, at, "basic") || (at > 0 && alnum(d[at - 1]))) return std::nullopt;
  size_t pos = at + 5;
  const size_t blanks = pos;
  skip_blanks(d, pos);
  if (pos == blanks) return std::nullopt;
  size_t end = pos;
  while (end < d.size() && base64_char(d[end])) ++end;
  while (end < d.size() && d[end] == '=') ++end;
  if (end - pos < 4) return std::nullopt;
  auto plain = base64_decoded(d.substr(pos, end - pos));
  if (!plain || plain->find(':') == std::string::npos) return std::nullopt;
  const bool printable = std::ranges::all_of(
      *plain, [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
  if (!printable) return std::nullopt;
  return Range{pos, end};
}

// A JSON web token: three Base64url parts joined by dots, the first a JSON object's ("eyJ").
std::optional<Range> json_web_token(std::string_view d, size_t at) {
  if (!d.substr(at).starts_with("eyJ")) return std::nullopt;
  size_t pos = at;
  // The header (at least a short JSON object's Base64url) and the claims must be there; the
  // signature may be empty.
  for (size_t part = 0, least = 8; part < 3; ++part, least = part < 2 ? 1 : 0) {
    const size_t start = pos;
    while (pos < d.size() && base64url_char(d[pos])) ++pos;
    if (pos - start < least) return std::nullopt;
    if (part < 2) {
      if (pos >= d.size() || d[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  return Range{at, pos};
}

// The 40 hexadecimal digits of the oldest kind: a run of exactly that many, or two runs split by
// a line break that make it up together.
void classic_tokens(std::string_view d, std::vector<Range>& hidden) {
  std::vector<Range> runs;
  for (size_t i = 0; i < d.size();) {
    if (!hex_digit(d[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < d.size() && hex_digit(d[end])) ++end;
    runs.emplace_back(i, end);
    i = end;
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto [first, last] = runs[r];
    if (last - first == kClassicLength) hidden.emplace_back(first, last);
    if (r + 1 < runs.size()) {
      const auto [next_first, next_last] = runs[r + 1];
      const size_t brk = break_at(d, last);
      if (brk > 0 && last + brk == next_first && last - first < kClassicLength &&
          (last - first) + (next_last - next_first) == kClassicLength) {
        hidden.emplace_back(first, next_last);
      }
    }
  }
}

void secret_matches(std::string_view text, std::string_view secret, std::vector<Range>& hidden) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, at + secret.size())) {
    hidden.emplace_back(at, at + secret.size());
  }
}

}  // namespace

std::string blot_tokens(std::string_view text, std::string_view secret) {
  std::vector<Range> hidden;  // in the text as gh wrote it
  secret_matches(text, secret, hidden);

  const Decoded decoded = decode(text);
  const std::string_view d = decoded.text;
  std::vector<Range> found;  // in the decoded text
  secret_matches(d, secret, found);
  classic_tokens(d, found);
  for (size_t i = 0; i < d.size();) {
    std::optional<Range> range;
    if (size_t end = prefixed_token_end(d, i); end > 0) range = Range{i, end};
    if (!range) range = authorization_value(d, i);
    if (!range) range = basic_credentials(d, i);
    if (!range) range = json_web_token(d, i);
    if (range) {
      found.push_back(*range);
      i = range->second;
    } else {
      ++i;
    }
  }
  for (const auto& [first, last] : found) {
    hidden.emplace_back(decoded.from[first], decoded.from[last]);
  }

  std::ranges::sort(hidden);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t h = 0; h < hidden.size();) {
    size_t first = hidden[h].first;
    size_t last = hidden[h].second;
    for (++h; h < hidden.size() && hidden[h].first <= last; ++h)
      last = std::max(last, hidden[h].second);
    if (first < at) first = at;  // overlaps what an earlier range already hid
    out.append(text.substr(at, first - at));
    out += "***";
    at = std::max(at, last);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace github::auth
