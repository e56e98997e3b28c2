/*
 * Writes a Json tree as text in two layouts, both appending to one output string as they recurse.
 * to_compact and to_pretty start with an empty string and hand it to a recursive writer, which
 * lays out arrays and objects itself and passes every other value to write_scalar. Strings and
 * object keys share write_string, so both get the same escapes. Finite floats go through
 * format_float, which always leaves a fraction or an exponent in the text, so that a float never
 * reads back as an integer.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace support {
namespace {

// Escapes the quote, the backslash and the control characters; bytes from 0x80 up are copied raw,
// so UTF-8 text stays as it is. The loop variable is unsigned because a signed char would make
// those bytes negative and send them into the c < 0x20 branch.
void write_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      break;
    case Json::value_t::number_float: {
      double f = value.get<double>();
      // JSON has no infinity or NaN, so both become null. Filtering them here also keeps
      // format_float's precondition of a finite value.
      out += std::isfinite(f) ? format_float(f) : "null";
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // Null lands here, and so does any type without a case above, such as binary.
      out += "null";
      break;
  }
}

void write_compact(std::string& out, const Json& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, item);
    }
    out.push_back(']');
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      write_compact(out, item);
    }
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// depth is the level of the container itself: its items are indented one level deeper and its
// closing bracket returns to depth. The opening bracket is not indented, since it follows a key or
// an indent already written. Empty containers return early and stay on one line.
void write_pretty(std::string& out, const Json& value, int depth) {
  if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, depth + 1);
      write_pretty(out, item, depth + 1);
    }
    newline(out, depth);
    out.push_back(']');
  } else if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, depth + 1);
      write_string(out, key);
      out += ": ";
      write_pretty(out, item, depth + 1);
    }
    newline(out, depth);
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

}  // namespace

// Expects a finite value. Zero is answered first because its sign would otherwise need the digit
// layout below; -0.0 keeps its sign.
std::string format_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // to_chars gives the shortest round-trip digits; lay them out as ryu's pretty printer does.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  // atoi accepts the sign and the leading zeros to_chars writes, so "e-05" gives -5.
  int exp10 = std::atoi(sci.c_str() + e + 1);
  int length = static_cast<int>(digits.size());
  int k = exp10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    // A whole number of at most 16 digits: 1e15 has digits "1", k = 15 and kk = 16, so fifteen
    // zeros and ".0" follow. 1e16 has kk = 17 and falls to the exponent form.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1234.5 has digits "12345", k = -1 and kk = 4, so four
    // digits go before it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions get up to four zeros after the point: 0.00001 has kk = -4 and is written in
    // full, while 0.000001 has kk = -5 and becomes "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string to_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace support
