/*
 * Reads one JSON line by recursive descent, with m_pos as the cursor shared by the steps and m_end
 * as its limit. value() picks a reader from the first byte, and object() and array() call it again
 * for what they hold, keeping finished members and items on two shared stacks until their closing
 * bracket. A step that can't go on returns false and leaves cursor and stacks as they are;
 * read_fast() resets them for the next line. False therefore means undecided rather than invalid,
 * and parse() then hands the whole line to nlohmann.
 */
#include "support/json/line_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "support/json/nesting.h"
#include "support/unicode.h"

namespace support {
namespace {

// Bytes that end a plain run inside a JSON string: the quote, the backslash, control characters
// and the start of every multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stop;
}();

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when there is none.
size_t utf8_sequence(const char* p, const char* end) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  size_t left = static_cast<size_t>(end - p);
  // Reads p[0] unchecked, so the caller must pass p before end; string() does, having just looked
  // at that byte.
  unsigned char c = at(0);
  // The test against `left` comes before the byte is read, so a sequence cut off by the end of the
  // line yields 0 instead of a read past it.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && at(i) >= lo && at(i) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // After E0 a second byte below A0 would be an overlong form: E0 80 80 would spell U+0000 in
  // three bytes.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 9F.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would go beyond it.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

Json LineParser::parse(std::string_view line) {
  if (std::optional<Json> fast = read_fast(line)) return std::move(*fast);
  // A line nested past the limit is refused here, before any recursive copy of it is made.
  if (!nesting_within(line)) return Json(Json::value_t::discarded);
  // The nullptr is the unused parser callback. With exceptions off, a syntax error comes back as a
  // discarded value instead of a throw.
  return Json::parse(line, nullptr, /*allow_exceptions=*/false);
}

std::optional<Json> LineParser::read_fast(std::string_view line) {
  m_pos = line.data();
  m_end = line.data() + line.size();
  // A line given up halfway leaves the entries of its open containers behind. Clearing drops them
  // and keeps the capacity for this line.
  m_members.clear();
  m_items.clear();
  Json out;
  skip_space();
  if (!value(out, 0)) return std::nullopt;
  skip_space();
  // Anything left after the value voids the fast answer: "01" ends here at the 1, because number()
  // stops after a leading zero.
  if (m_pos != m_end) return std::nullopt;
  return out;
}

void LineParser::skip_space() {
  while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) {
    ++m_pos;
  }
}

bool LineParser::value(Json& out, int depth) {
  if (m_pos == m_end) return false;
  switch (*m_pos) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"': {
      std::string text;
      if (!string(text)) return false;
      out = Json(std::move(text));
      return true;
    }
    case 't':
      return literal("true", Json(true), out);
    case 'f':
      return literal("false", Json(false), out);
    case 'n':
      return literal("null", Json(nullptr), out);
    // Any other byte goes to number(), which refuses whatever is not a minus or a digit, a
    // byte-order mark for instance.
    default:
      return number(out);
  }
}

// The byte after the word is not looked at: "truex" passes here, and the caller refuses it on
// finding x where a comma, a closing bracket or the end should be.
bool LineParser::literal(std::string_view word, Json&& value, Json& out) {
  if (static_cast<size_t>(m_end - m_pos) < word.size() ||
      std::string_view(m_pos, word.size()) != word) {
    return false;
  }
  m_pos += word.size();
  out = std::move(value);
  return true;
}

bool LineParser::object(Json& out, int depth) {
  // The outermost container has depth 0, so 128 levels (0 to 127) pass and the 129th is refused,
  // the same bound nesting_within() applies.
  if (depth >= kMaxJsonDepth) return false;
  ++m_pos;
  skip_space();
  // Entries from `base` on belong to this object, those below it to the objects around it. In
  // {"a":1,"b":{"c":2}} the inner object starts at base 1, above "a", and shrinks the stack back
  // to 1 before "b" is pushed.
  const size_t base = m_members.size();
  if (m_pos != m_end && *m_pos == '}') {
    ++m_pos;
    out = Json::object();
    return true;
  }
  while (true) {
    if (m_pos == m_end || *m_pos != '"') return false;
    std::string key;
    if (!string(key)) return false;
    skip_space();
    if (m_pos == m_end || *m_pos != ':') return false;
    ++m_pos;
    skip_space();
    Json member;
    if (!value(member, depth + 1)) return false;
    // A repeated key keeps its first place and takes the last value, as nlohmann has it.
    auto same = std::find_if(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end(),
                             [&](const auto& m) { return m.first == key; });
    // The search has to follow value(): reading a nested object pushes onto m_members and may
    // reallocate it, which would leave an earlier iterator dangling.
    if (same != m_members.end()) {
      same->second = std::move(member);
    } else {
      m_members.emplace_back(std::move(key), std::move(member));
    }
    skip_space();
    if (m_pos == m_end) return false;
    if (*m_pos == '}') break;
    if (*m_pos != ',') return false;
    ++m_pos;
    skip_space();
  }
  ++m_pos;
  // emplace_back skips the key look-up of the ordered object, which is sound because the loop
  // above has already merged repeats.
  Json::object_t members;
  members.reserve(m_members.size() - base);
  for (size_t i = base; i < m_members.size(); ++i) {
    members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
  }
  m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end());
  out = Json(std::move(members));
  return true;
}

bool LineParser::array(Json& out, int depth) {
  if (depth >= kMaxJsonDepth) return false;
  ++m_pos;
  skip_space();
  const size_t base = m_items.size();
  if (m_pos != m_end && *m_pos == ']') {
    ++m_pos;
    out = Json::array();
    return true;
  }
  while (true) {
    Json item;
    if (!value(item, depth + 1)) return false;
    m_items.push_back(std::move(item));
    skip_space();
    if (m_pos == m_end) return false;
    if (*m_pos == ']') break;
    if (*m_pos != ',') return false;
    ++m_pos;
    skip_space();
  }
  ++m_pos;
  // Moves this array's items out into a vector allocated once at their exact count; the erase
  // below then removes the emptied entries, so the enclosing array finds its own items on top
  // again.
  Json::array_t items(std::make_move_iterator(m_items.begin() + static_cast<std::ptrdiff_t>(base)),
                      std::make_move_iterator(m_items.end()));
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(base), m_items.end());
  out = Json(std::move(items));
  return true;
}

// Expects the cursor on the opening quote. Plain bytes are appended a run at a time, and the loop
// turns once per escape or multi-byte sequence.
bool LineParser::string(std::string& out) {
  ++m_pos;  // the opening quote
  while (true) {
    const char* run = m_pos;
    while (m_pos != m_end && !kStringStop[static_cast<unsigned char>(*m_pos)]) ++m_pos;
    out.append(run, m_pos);
    if (m_pos == m_end) return false;
    unsigned char c = static_cast<unsigned char>(*m_pos);
    if (c == '"') {
      ++m_pos;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      size_t n = utf8_sequence(m_pos, m_end);
      if (n == 0) return false;
      out.append(m_pos, n);
      m_pos += n;
    } else {
      return false;  // a raw control character
    }
  }
}

bool LineParser::escape(std::string& out) {
  ++m_pos;  // the backslash
  if (m_pos == m_end) return false;
  char c = *m_pos++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  auto hex4 = [&](uint32_t& cp) {
    // Four bytes must remain before from_chars is given a range of four. It stops early at a
    // non-digit, so "12g4" ends after two and fails the end test.
    if (m_end - m_pos < 4) return false;
    auto [end, ec] = std::from_chars(m_pos, m_pos + 4, cp, 16);
    if (ec != std::errc() || end != m_pos + 4) return false;
    m_pos += 4;
    return true;
  };
  uint32_t cp = 0;
  // from_chars would take a sign; a \u escape has exactly four hex digits.
  if (m_pos != m_end && (*m_pos == '-' || *m_pos == '+')) return false;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') return false;
    m_pos += 2;
    uint32_t low = 0;
    if (m_pos != m_end && (*m_pos == '-' || *m_pos == '+')) return false;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool LineParser::number(Json& out) {
  auto digit = [&] { return m_pos != m_end && *m_pos >= '0' && *m_pos <= '9'; };
  const char* start = m_pos;
  bool negative = m_pos != m_end && *m_pos == '-';
  if (negative) ++m_pos;
  if (!digit()) return false;
  if (*m_pos == '0') {
    ++m_pos;
  } else {
    while (digit()) ++m_pos;
  }
  // A point or an exponent makes the value a double whatever its size, so 1e3 becomes 1000.0 and
  // not an integer.
  bool is_float = false;
  if (m_pos != m_end && *m_pos == '.') {
    is_float = true;
    ++m_pos;
    if (!digit()) return false;
    while (digit()) ++m_pos;
  }
  if (m_pos != m_end && (*m_pos == 'e' || *m_pos == 'E')) {
    is_float = true;
    ++m_pos;
    if (m_pos != m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
    if (!digit()) return false;
    while (digit()) ++m_pos;
  }
  if (is_float) {
    double v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos || !std::isfinite(v)) return false;
    out = Json(v);
  } else if (negative) {
    // Integers with a minus are stored signed and the rest unsigned, so "-0" becomes the signed
    // integer 0. One too large for its 64-bit type fails here and is left to nlohmann.
    int64_t v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos) return false;
    out = Json(v);
  } else {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(start, m_pos, v);
    if (ec != std::errc() || end != m_pos) return false;
    out = Json(v);
  }
  return true;
}

}  // namespace support
