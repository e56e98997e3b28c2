// The parser behind JsonDocument. It follows serde_json's parser step by step (the same checks
// in the same order, the same texts, the same offsets), because callers compare whole messages.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>

#include "support/json_nesting.h"
#include "support/json_reader.h"
#include "support/json_scan.h"

namespace support {
namespace {

// Numbers are built as serde_json builds them without its float_roundtrip feature:
// significand times or divided by an exact power of ten.
const std::array<double, 309>& powers_of_ten() {
  // Built on first use and shared by later calls; initialising a function-local static is
  // thread-safe. It stops at 1e308 because 1e309 is infinite as a double, so from_parts has to
  // split larger exponents into steps.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int i = 0; i <= 308; ++i) {
      std::string literal = "1e" + std::to_string(i);
      t[static_cast<std::size_t>(i)] = std::strtod(literal.c_str(), nullptr);
    }
    return t;
  }();
  return table;
}

// Takes the sequence length from the lead byte, gathers the code point, then checks its range. C0
// and C1 are refused as lead bytes because they could only start overlong forms, and F5 and above
// would pass U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so it must lie inside the text; a sequence cut
    // off by the end is invalid and is never read past.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // A well-shaped sequence can still be forbidden: E0 80 80 decodes to 0, an overlong form below
    // 0x800, and ED A0 80 decodes to 0xD800, a surrogate.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Expects a code point that is not a surrogate; unicode_escape sorts those out before calling. For
// example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void push_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for a byte that is not a hex digit, which hex4 turns into an error only after going
// over all four.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A recursive descent parser that fills the document's nodes in one pass. Each parsing step
// returns false once an error is recorded, and its callers return at once without recording
// another, so the first error is the one that stands. Strings in the tree are views into the
// document's text or its decoded buffer.
class JsonParser {
 public:
  explicit JsonParser(JsonDocument& doc) : m_doc(doc), m_s(doc.m_text) {}

  // Trailing text is looked for only after a complete value. It is stored as an offset rather than
  // an error, so the tree stays usable and finish() decides how to report it.
  void run() {
    if (!value(m_doc.m_root)) return;
    skip_blanks();
    if (m_i < m_s.size()) m_doc.m_trailing = m_i;
  }

 private:
  using Kind = JsonNode::Kind;

  // serde_json's `error` (position of the current index) and `peek_error` (one further).
  bool error(const char* text) { return fail_at(text, m_i); }
  // For a byte that was looked at but not consumed: the extra one makes the column the same as if
  // it had been taken first. At the end of the text there is no such byte, hence the clamp.
  bool peek_error(const char* text) { return fail_at(text, std::min(m_s.size(), m_i + 1)); }
  bool fail_at(const char* text, std::size_t offset) {
    m_doc.m_syntax_error = std::string(text) + m_doc.position(offset);
    return false;
  }

  void skip_blanks() {
    while (m_i < m_s.size() &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\t' || m_s[m_i] == '\r')) {
      ++m_i;
    }
  }
  bool at_end() const { return m_i >= m_s.size(); }
  char peek_or_null() const { return at_end() ? '\0' : m_s[m_i]; }

  // Parses one value of any kind at the index, after blanks. The node starts as Broken and a
  // scalar gets its kind only on success, whereas a container sets its kind before reading its
  // contents, so a half-read array is still an array. The end offset is set on failure too.
  bool value(JsonNode& n) {
    skip_blanks();
    n.begin = m_i;
    n.kind = Kind::Broken;
    bool ok;
    if (at_end()) {
      ok = peek_error("EOF while parsing a value");
    } else {
      switch (m_s[m_i]) {
        case 'n':
          ++m_i;
          ok = ident("ull");
          if (ok) n.kind = Kind::Null;
          break;
        case 't':
        case 'f': {
          bool truth = m_s[m_i] == 't';
          ++m_i;
          ok = ident(truth ? "rue" : "alse");
          if (ok) {
            n.kind = Kind::Bool;
            n.boolean = truth;
          }
          break;
        }
        case '-':
          ++m_i;
          ok = number(n, false);
          break;
        case '"':
          ++m_i;
          ok = string(n.text);
          if (ok) n.kind = Kind::String;
          break;
        case '[':
        case '{':
          // The budget is spent before descending and given back afterwards, so siblings do not
          // add up. The container that would bring it to zero is refused, which leaves at most
          // kMaxDepth - 1 open at once and bounds the recursion on the call stack. It need not be
          // restored on refusal, since parsing ends there.
          if (--m_depth_left == 0) {
            ok = peek_error("recursion limit exceeded");
            break;
          }
          ++m_i;
          ok = m_s[m_i - 1] == '[' ? array(n) : object(n);
          ++m_depth_left;
          break;
        default:
          if (m_s[m_i] >= '0' && m_s[m_i] <= '9') {
            ok = number(n, true);
          } else {
            ok = peek_error("expected value");
          }
      }
    }
    n.end = m_i;
    return ok;
  }

  // Matches the rest of a literal whose first letter is already taken. The mismatching byte is
  // consumed before the error, so the position names that byte.
  bool ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (at_end()) return error("EOF while parsing a value");
      if (m_s[m_i++] != *p) return error("expected ident");
    }
    return true;
  }

  // Tells whether value * 10 + digit would exceed 64 bits, without computing it. The maximum ends
  // in 5, so 1844674407370955161 still accepts a digit up to 5 and overflows with 6.
  static bool overflows(uint64_t value, uint64_t digit) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
  }

  // Starts at the first digit, with any minus sign already consumed and passed on as `positive`.
  // Integers that fit stay exact as Unsigned or Signed; fractions, exponents and integers that are
  // too long become Float.
  bool number(JsonNode& n, bool positive) {
    if (at_end()) return error("EOF while parsing a value");
    char first = m_s[m_i++];
    uint64_t significand = 0;
    if (first == '0') {
      char c = peek_or_null();
      // A leading zero must stand alone: "01" is refused at the 1, while "0", "0.5" and "0e3" go
      // on below.
      if (c >= '0' && c <= '9') return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<uint64_t>(first - '0');
      for (;;) {
        char c = peek_or_null();
        if (c < '0' || c > '9') break;
        auto digit = static_cast<uint64_t>(c - '0');
        if (overflows(significand, digit)) return long_integer(n, positive, significand);
        ++m_i;
        significand = significand * 10 + digit;
      }
    } else {
      return error("invalid number");
    }
    char c = peek_or_null();
    if (c == '.') return decimal(n, positive, significand, 0);
    if (c == 'e' || c == 'E') return exponent(n, positive, significand, 0);
    if (positive) {
      n.kind = Kind::Unsigned;
      n.unsigned_value = significand;
      return true;
    }
    // Negation in unsigned arithmetic is defined for every value, and the sign of the result shows
    // whether it fits. 5 gives -5 and 2^63 gives the smallest int64, both Signed; 2^63 + 1 wraps
    // to a positive number and so becomes a Float.
    auto negated = static_cast<int64_t>(0 - significand);
    if (negated >= 0) {  // -0 and anything below i64's range are floats
      n.kind = Kind::Float;
      n.float_value = -static_cast<double>(significand);
    } else {
      n.kind = Kind::Signed;
      n.signed_value = negated;
    }
    return true;
  }

  // Entered at the first digit that no longer fits, which is not yet consumed. Each further
  // integer digit is dropped and counted as a power of ten: 18446744073709551616 becomes
  // 1844674407370955161 with exponent 1.
  bool long_integer(JsonNode& n, bool positive, uint64_t significand) {
    int32_t exp = 0;
    for (;;) {
      char c = peek_or_null();
      if (c >= '0' && c <= '9') {
        ++m_i;
        ++exp;
      } else if (c == '.') {
        return decimal(n, positive, significand, exp);
      } else if (c == 'e' || c == 'E') {
        return exponent(n, positive, significand, exp);
      } else {
        return from_parts(n, positive, significand, exp);
      }
    }
  }

  // Fraction digits are appended to the significand while the exponent goes down, so 12.34 becomes
  // 1234 with -2. `exp_before` holds the integer digits long_integer dropped, and the two are
  // added.
  bool decimal(JsonNode& n, bool positive, uint64_t significand, int32_t exp_before) {
    ++m_i;  // '.'
    int32_t exp_after = 0;
    for (;;) {
      char c = peek_or_null();
      if (c < '0' || c > '9') break;
      auto digit = static_cast<uint64_t>(c - '0');
      if (overflows(significand, digit)) {
        // Further digits cannot change the value any more: skip them.
        while (peek_or_null() >= '0' && peek_or_null() <= '9') ++m_i;
        char e = peek_or_null();
        if (e == 'e' || e == 'E') return exponent(n, positive, significand, exp_before + exp_after);
        return from_parts(n, positive, significand, exp_before + exp_after);
      }
      ++m_i;
      significand = significand * 10 + digit;
      --exp_after;
    }
    // At least one digit must follow the point. "1." at the end of the text and "1.x" get
    // different messages.
    if (exp_after == 0) {
      if (!at_end()) return peek_error("invalid number");
      return peek_error("EOF while parsing a value");
    }
    char e = peek_or_null();
    if (e == 'e' || e == 'E') return exponent(n, positive, significand, exp_before + exp_after);
    return from_parts(n, positive, significand, exp_before + exp_after);
  }

  // `starting` is the power of ten already owed by the digits read, and the written exponent is
  // added to it: 1.5e3 arrives as 15 with -1, and ends as 15 with 2, which is 1500.
  bool exponent(JsonNode& n, bool positive, uint64_t significand, int32_t starting) {
    ++m_i;  // 'e'
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      ++m_i;
    } else if (peek_or_null() == '-') {
      ++m_i;
      positive_exp = false;
    }
    if (at_end()) return error("EOF while parsing a value");
    char first = m_s[m_i++];
    if (first < '0' || first > '9') return error("invalid number");
    int32_t exp = first - '0';
    for (;;) {
      char c = peek_or_null();
      if (c < '0' || c > '9') break;
      ++m_i;
      int32_t digit = c - '0';
      constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
      // The written exponent itself no longer fits 32 bits. A nonzero number with a positive
      // exponent is out of range; a zero significand or a negative exponent gives zero with its
      // sign kept, once the remaining digits are skipped so that the index ends after the number.
      if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10)) {
        if (significand != 0 && positive_exp) return error("number out of range");
        while (peek_or_null() >= '0' && peek_or_null() <= '9') ++m_i;
        n.kind = Kind::Float;
        n.float_value = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
    // Summed in 64 bits because two 32-bit values could overflow, then clamped for the cast. A
    // clamped exponent is still far outside the range of a double, so the outcome does not change.
    int64_t total = positive_exp ? int64_t{starting} + exp : int64_t{starting} - exp;
    total = std::clamp<int64_t>(total, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    return from_parts(n, positive, significand, static_cast<int32_t>(total));
  }

  // Scales the significand by the table, in steps of 308 when the exponent is lower than the table
  // reaches. With 12345 and -320, the first round divides by 1e308 and leaves -12, and the second
  // divides by 1e12, giving about 1.2345e-316.
  bool from_parts(JsonNode& n, bool positive, uint64_t significand, int32_t exp) {
    double f = static_cast<double>(significand);
    int64_t e = exp;
    for (;;) {
      int64_t magnitude = e < 0 ? -e : e;
      if (magnitude <= 308) {
        double pow = powers_of_ten()[static_cast<std::size_t>(magnitude)];
        if (e >= 0) {
          f *= pow;
          if (std::isinf(f)) return error("number out of range");
        } else {
          f /= pow;
        }
        break;
      }
      // Zero stays zero whatever the exponent. This comes before the range check, so 0e400 is
      // accepted, and it also ends the loop early once repeated division has reached zero.
      if (f == 0) break;
      if (e >= 0) return error("number out of range");
      f /= 1e308;
      e += 308;
    }
    n.kind = Kind::Float;
    n.float_value = positive ? f : -f;
    return true;
  }

  // Moves the index over bytes that need no attention in a string: anything but '"', '\\' and
  // control characters. `high` is set when a byte >= 0x80 was passed (then UTF-8 must be checked).
  void scan_plain(bool& high) { m_i = detail::scan_plain(m_s.data(), m_i, m_s.size(), high); }

  // After the opening quote; leaves the index past the closing one. A literal without escapes
  // is viewed in place; one with escapes is decoded into the document's storage.
  bool string(std::string_view& out) {
    // `start` marks the beginning of the plain run not yet copied; it moves forward after each
    // escape.
    std::size_t start = m_i;
    bool high = false;
    scan_plain(high);
    if (at_end()) return error("EOF while parsing a string");
    if (m_s[m_i] == '"') {
      out = m_s.substr(start, m_i - start);
      ++m_i;
      // Plain ASCII skips the UTF-8 check, which is what `high` is for. The closing quote is
      // consumed first, so the error offset lies just after the string.
      if (high && !valid_utf8(out)) return error("invalid unicode code point");
      return true;
    }
    std::string& buf = m_doc.m_decoded;
    if (buf.capacity() < m_s.size()) buf.reserve(m_s.size());
    const std::size_t from = buf.size();
    for (;;) {
      if (at_end()) return error("EOF while parsing a string");
      char c = m_s[m_i];
      if (c == '"') {
        buf.append(m_s.substr(start, m_i - start));
        ++m_i;
        out = std::string_view(buf).substr(from);
        // The decoded string is checked as a whole here, whatever `high` says, raw pieces and
        // escapes together.
        if (!valid_utf8(out)) return error("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        buf.append(m_s.substr(start, m_i - start));
        ++m_i;
        if (!escape(buf)) return false;
        start = m_i;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // The control character is consumed so that the reported position counts it.
        ++m_i;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      scan_plain(high);
    }
  }

  // Called with the index just past the backslash; appends the decoded character to `out`.
  bool escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    char c = m_s[m_i++];
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return error("invalid escape");
    }
  }

  // Reads exactly four hex digits. With fewer than four bytes left the index jumps to the end and
  // the error is an early end of text, even if those bytes are not hex. Otherwise all four are
  // consumed before a bad digit is reported, so the offset lies after the group.
  bool hex4(uint32_t& value) {
    if (m_s.size() - m_i < 4) {
      m_i = m_s.size();
      return error("EOF while parsing a string");
    }
    value = 0;
    bool good = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(m_s[m_i + static_cast<std::size_t>(k)]);
      if (h < 0) good = false;
      value = value * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
    }
    m_i += 4;
    if (!good) return error("invalid escape");
    return true;
  }

  bool unicode_escape(std::string& out) {
    uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, n);
      return true;
    }
    if (at_end()) return error("EOF while parsing a string");
    if (m_s[m_i] != '\\') {
      ++m_i;
      return error("unexpected end of hex escape");
    }
    ++m_i;
    if (at_end()) return error("EOF while parsing a string");
    if (m_s[m_i] != 'u') {
      ++m_i;
      return error("unexpected end of hex escape");
    }
    ++m_i;
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    // Each half carries ten bits, offset by 0x10000: D83D and DE00 give 0x3D << 10 | 0x200 =
    // 0xF600, and so U+1F600.
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After '['. On failure the items read so far stay and the node is marked truncated.
  bool array(JsonNode& n) {
    n.kind = Kind::Array;
    // Nested containers collect at deeper levels, so this vector does not grow while one of its
    // items is being parsed, and the reference to items.back() stays valid.
    auto& items = scratch().items[depth()];
    // Its destructor hands the gathered items to the node on every return below, failures
    // included.
    Collect<JsonNode> collect{items, n.items};
    bool first = true;
    for (;;) {
      skip_blanks();
      if (at_end()) return truncate(n, peek_error("EOF while parsing a list"));
      if (m_s[m_i] == ']') break;
      if (!first) {
        if (m_s[m_i] != ',') return truncate(n, peek_error("expected `,` or `]`"));
        ++m_i;
        skip_blanks();
      }
      first = false;
      if (at_end()) return truncate(n, peek_error("EOF while parsing a value"));
      // Reached after a comma, since an immediate "]" has already left the loop: "[1,]" fails
      // here, while "[]" is accepted.
      if (m_s[m_i] == ']') return truncate(n, peek_error("trailing comma"));
      // The item is added before it is parsed, so one that fails stays in the array as its last,
      // Broken or truncated, element.
      items.emplace_back();
      if (!value(items.back())) return truncate(n, false);
    }
    ++m_i;
    return true;
  }

  // Works like array(), with a key and a colon before each value. Keys are not compared with each
  // other, so duplicates stay as separate members in text order.
  bool object(JsonNode& n) {
    n.kind = Kind::Object;
    auto& members = scratch().members[depth()];
    Collect<JsonMember> collect{members, n.members};
    bool first = true;
    for (;;) {
      skip_blanks();
      if (at_end()) return truncate(n, peek_error("EOF while parsing an object"));
      if (m_s[m_i] == '}') break;
      if (!first) {
        if (m_s[m_i] != ',') return truncate(n, peek_error("expected `,` or `}`"));
        ++m_i;
        skip_blanks();
      }
      first = false;
      if (at_end()) return truncate(n, peek_error("EOF while parsing a value"));
      if (m_s[m_i] == '}') return truncate(n, peek_error("trailing comma"));
      if (m_s[m_i] != '"') return truncate(n, peek_error("key must be a string"));
      ++m_i;
      std::string_view key;
      if (!string(key)) return truncate(n, false);
      skip_blanks();
      // Recorded as soon as its key is complete, so the key survives if the colon or the value is
      // missing. Until then the value is Broken, with an empty range at the index.
      JsonMember& member = members.emplace_back();
      member.key = key;
      member.after_key = m_i;
      member.value.begin = member.value.end = m_i;
      member.value.kind = Kind::Broken;
      if (at_end()) return truncate(n, peek_error("EOF while parsing an object"));
      if (m_s[m_i] != ':') return truncate(n, peek_error("expected `:`"));
      ++m_i;
      if (!value(member.value)) return truncate(n, false);
    }
    ++m_i;
    return true;
  }

  // The unnamed argument lets a caller record its error and mark the node in one expression; its
  // value is ignored, as the result is false either way.
  static bool truncate(JsonNode& n, bool) {
    n.truncated = true;
    return false;
  }

  // Items and members are gathered on per-thread stacks, one per nesting level. When a
  // container ends it takes the stack's buffer as it is (no element is moved) and the stack gets
  // a new buffer the size of the last container there, for the next container at that level (in
  // this document or the next one on the thread). A container thus costs about one allocation
  // and no moves, however many items it has, as long as it is no larger than its predecessor.
  struct Scratch {
    // Indexed by depth(), which is 1 for the outermost container. The outer vectors are never
    // resized, so references to one level hold while deeper ones are in use.
    std::vector<std::vector<JsonNode>> items = std::vector<std::vector<JsonNode>>(kMaxDepth + 1);
    std::vector<std::vector<JsonMember>> members =
        std::vector<std::vector<JsonMember>>(kMaxDepth + 1);
  };
  static Scratch& scratch() {
    thread_local Scratch stacks;
    return stacks;
  }
  template <class T>
  struct Collect {
    std::vector<T>& stack;
    std::vector<T>& into;
    // Compared with the count at destruction rather than with zero, so that parsing while some
    // other exception is already unwinding still counts as normal.
    int exceptions = std::uncaught_exceptions();
    // May throw, because the reserve below can run out of memory and a destructor is noexcept by
    // default.
    ~Collect() noexcept(false) {
      if (std::uncaught_exceptions() > exceptions) {  // out of memory: the document is lost
        stack.clear();
        return;
      }
      const std::size_t size = stack.size();
      if (size == 0) return;  // an empty container keeps owning nothing
      into = std::move(stack);
      stack = std::vector<T>();
      // The size is kept between 4 and 1024: after 2 items room for 4 is set aside, and after 5000
      // only 1024, so one huge container does not pin its size on the thread.
      stack.reserve(std::clamp<std::size_t>(size, 4, 1024));
    }
  };
  std::size_t depth() const { return static_cast<std::size_t>(kMaxDepth - m_depth_left); }

  static constexpr int kMaxDepth = kMaxJsonDepth;

  JsonDocument& m_doc;
  std::string_view m_s;
  // Never passes m_s.size(), which hex4's subtraction relies on.
  std::size_t m_i = 0;
  int m_depth_left = kMaxDepth;
};

// m_text views the document's own copy, so m_owned must be initialised first; that order comes
// from the member declarations in the class, not from this list.
JsonDocument::JsonDocument(std::string_view text) : m_owned(text), m_text(m_owned) { parse(); }

// Nothing is copied: unescaped strings in the tree point into the caller's bytes, which must
// outlive the document.
JsonDocument::JsonDocument(std::string_view text, Borrow) : m_text(text) { parse(); }

void JsonDocument::parse() {
  JsonParser parser(*this);
  parser.run();
}

std::string JsonDocument::position(std::size_t offset) const {
  offset = std::min(offset, m_text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (m_text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Available after a syntax error too, with Broken or truncated nodes where parsing stopped;
// finish() tells whether the text was whole.
JsonValue JsonDocument::root() const { return JsonValue(m_root, this, JsonOrigin::Text); }

// A syntax error takes precedence over trailing text. The added one turns the offset of the first
// extra byte into its column: for "{} x" the offset is 3 and the message says column 4.
Status JsonDocument::finish() const {
  if (m_syntax_error) return fail(*m_syntax_error);
  if (m_trailing) return fail("trailing characters" + position(*m_trailing + 1));
  return {};
}

}  // namespace support
