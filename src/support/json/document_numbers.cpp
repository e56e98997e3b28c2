/*
 * Turns a number literal into an unsigned, signed or float node. The digits are gathered into a
 * 64-bit significand beside a decimal exponent, and each method passes both on to the next: number
 * reads the integer part, long_integer takes over when it no longer fits, and decimal and exponent
 * adjust the power of ten. from_parts combines the two into a double. Only a literal without point
 * or exponent whose value fits 64 bits stays an integer.
 */
#include "support/json/document_parser.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace support {
namespace {

// Numbers are built as serde_json builds them without its float_roundtrip feature:
// significand times or divided by an exact power of ten.
const std::array<double, 309>& powers_of_ten() {
  // Filled once, on first use, which the language makes thread-safe for a local static. Each entry
  // is parsed by itself, so rounding does not build up from one power to the next; 1e308 is the
  // last one a double can hold.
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

}  // namespace

// Tells whether value * 10 + digit would pass the 64-bit maximum, without computing it. The limit
// is 18446744073709551615, so a value of 1844674407370955161 still takes a 5 but not a 6.
bool JsonParser::overflows(uint64_t value, uint64_t digit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
}

// Starts at the first digit; for a negative number the caller has already consumed the minus and
// passes positive = false.
bool JsonParser::number(JsonNode& n, bool positive) {
  if (at_end()) return error("EOF while parsing a value");
  char first = m_s[m_i++];
  uint64_t significand = 0;
  if (first == '0') {
    char c = peek_or_null();
    // A leading zero must stand alone before a point or exponent, so "01" is refused.
    if (c >= '0' && c <= '9') return peek_error("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    for (;;) {
      char c = peek_or_null();
      if (c < '0' || c > '9') break;
      auto digit = static_cast<uint64_t>(c - '0');
      // The digit that does not fit is left unread, so long_integer counts it as its first.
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
  // The subtraction wraps in unsigned arithmetic, and the sign of the result shows whether it
  // fits: 9223372036854775808 becomes the lowest int64, while 9223372036854775809 wraps to a
  // positive number and is stored as a float.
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

// Drops the digits that no longer fit and counts each as a factor of ten. From here on the result
// is a float or an error, never an integer.
bool JsonParser::long_integer(JsonNode& n, bool positive, uint64_t significand) {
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

// exp_before counts integer digits already dropped. Each fraction digit joins the significand and
// lowers exp_after, so 1.25 arrives at from_parts as 125 with exponent -2.
bool JsonParser::decimal(JsonNode& n, bool positive, uint64_t significand, int32_t exp_before) {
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
  // The overflow branch has returned by now, so zero means that no digit followed the point, as in
  // "1." or "1.e5".
  if (exp_after == 0) {
    if (!at_end()) return peek_error("invalid number");
    return peek_error("EOF while parsing a value");
  }
  char e = peek_or_null();
  if (e == 'e' || e == 'E') return exponent(n, positive, significand, exp_before + exp_after);
  return from_parts(n, positive, significand, exp_before + exp_after);
}

// starting is the exponent the digits before already gave. For 1.5e3 the significand is 15 and
// starting is -1, so the total is 2 and the value 1500.
bool JsonParser::exponent(JsonNode& n, bool positive, uint64_t significand, int32_t starting) {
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
    // The exponent no longer fits 32 bits. That is an error only for a nonzero number with a
    // positive exponent; 0e99999999999 and 1e-99999999999 both become zero with the literal's
    // sign.
    if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10)) {
      if (significand != 0 && positive_exp) return error("number out of range");
      while (peek_or_null() >= '0' && peek_or_null() <= '9') ++m_i;
      n.kind = Kind::Float;
      n.float_value = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // Added in 64 bits because both parts can be near the 32-bit limits, then clamped to what
  // from_parts takes.
  int64_t total = positive_exp ? int64_t{starting} + exp : int64_t{starting} - exp;
  total = std::clamp<int64_t>(total, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
  return from_parts(n, positive, significand, static_cast<int32_t>(total));
}

// Scales in one step when the exponent is within the table. Below -308 it divides by 1e308 first:
// 1e-320 becomes 1e-308 with exponent -12 left over.
bool JsonParser::from_parts(JsonNode& n, bool positive, uint64_t significand, int32_t exp) {
  double f = static_cast<double>(significand);
  int64_t e = exp;
  for (;;) {
    int64_t magnitude = e < 0 ? -e : e;
    if (magnitude <= 308) {
      double pow = powers_of_ten()[static_cast<std::size_t>(magnitude)];
      if (e >= 0) {
        f *= pow;
        // A power in the table can still overflow the product, as in 2e308.
        if (std::isinf(f)) return error("number out of range");
      } else {
        f /= pow;
      }
      break;
    }
    // Ends the loop for a zero significand, so 0e400 is zero and no error, and for a value that
    // has underflowed, so a hugely negative exponent takes only a few rounds.
    if (f == 0) break;
    if (e >= 0) return error("number out of range");
    f /= 1e308;
    e += 308;
  }
  n.kind = Kind::Float;
  n.float_value = positive ? f : -f;
  return true;
}

}  // namespace support
