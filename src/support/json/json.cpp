/*
 * Writes Json values as compact or indented text and lets ready-made JSON text travel inside a
 * tree. raw_json stores such text as a binary value with its own subtype, which is_raw_json
 * recognises. The compact writer copies that text out unchanged, while the pretty writer has
 * materialize parse it first so that it can be indented like the rest. Both writers append to the
 * caller's string and meet in write_scalar, where floats go to append_float and strings to
 * append_quoted.
 */
#include "support/json/json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/json/escape.h"

namespace support {
namespace {

// 24 characters hold any 64-bit integer, which needs at most 20 with its sign, so the error code
// needs no check.
template <class T>
void write_integer(std::string& out, T value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

constexpr std::uint64_t kRawJsonSubtype = 0x4a;  // 'J'

// Views the bytes inside value, so the result is valid only while that value lives unchanged.
std::string_view raw_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::binary:
      if (is_raw_json(value)) {
        out += raw_text(value);
      } else {
        // Binary data without the raw subtype has no JSON form.
        out += "null";
      }
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      write_integer(out, value.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      write_integer(out, value.get<uint64_t>());
      break;
    case Json::value_t::number_float: {
      double f = value.get<double>();
      if (std::isfinite(f)) {
        append_float(out, f);
      } else {
        out += "null";
      }
      break;
    }
    case Json::value_t::string:
      append_quoted(out, value.get_ref<const std::string&>(), Quoting::Json);
      break;
    default:
      out += "null";
      break;
  }
}

// Raw JSON is neither array nor object to this test, so it reaches write_scalar and keeps whatever
// spacing its text had.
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
      append_quoted(out, key, Quoting::Json);
      out.push_back(':');
      write_compact(out, item);
    }
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

void write_pretty(std::string& out, const Json& value, int depth);

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Items go one level deeper than depth and the closing bracket returns to it; an empty container
// stays on one line.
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
      append_quoted(out, key, Quoting::Json);
      out += ": ";
      write_pretty(out, item, depth + 1);
    }
    newline(out, depth);
    out.push_back('}');
  } else if (is_raw_json(value)) {
    // The parsed tree holds no raw values any more, so this recurses into the ordinary branches
    // and not back here. The current depth is passed on, so the expanded text lines up with its
    // surroundings.
    write_pretty(out, materialize(value), depth);
  } else {
    write_scalar(out, value);
  }
}

}  // namespace

// The braces select the overload that takes a list; without them this would call itself.
Json raw_json(std::string_view text) { return raw_json({text}); }

// Joins the pieces with nothing between them, so "[", "1" and "]" become [1]. Nothing is parsed
// here: the caller must see to it that the whole is one valid JSON value, since to_compact writes
// it as it stands.
Json raw_json(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  for (std::string_view piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

// Returns a copy of the tree in which raw text at any level has become ordinary values.
// Json::parse throws when the raw text is not valid JSON, and through write_pretty that reaches
// callers of to_pretty.
Json materialize(const Json& value) {
  if (is_raw_json(value)) return Json::parse(raw_text(value));
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(materialize(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = materialize(item);
    return out;
  }
  return value;
}

// Expects a finite value, which write_scalar makes sure of. The digits stay in stack buffers, so
// the only memory that may grow is out.
void append_float(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // to_chars gives the shortest round-trip digits; lay them out as ryu's pretty printer does.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  std::size_t e = sci.find('e');
  // The shortest digits of a double are at most 17, so 32 places are enough.
  char digit_buf[32];
  std::size_t length_u = 0;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digit_buf[length_u++] = sci[i];
  }
  std::string_view digits(digit_buf, length_u);
  int exp10 = 0;
  std::size_t ep = e + 1;
  bool negative_exp = false;
  // from_chars does not accept a plus sign, and to_chars writes one, as in "1.5e+03", so the sign
  // is taken off by hand.
  if (ep < sci.size() && (sci[ep] == '-' || sci[ep] == '+')) {
    negative_exp = sci[ep] == '-';
    ++ep;
  }
  std::from_chars(sci.data() + ep, sci.data() + sci.size(), exp10);
  if (negative_exp) exp10 = -exp10;
  int length = static_cast<int>(length_u);
  int k = exp10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    // 1500 has digits "15" and exp10 = 3, so k = 2 and kk = 4: two zeros and ".0" are added.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.75 has digits "1275", k = -2 and kk = 2, so the point goes after the second digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00025 has digits "25" and kk = -3, so three zeros come before them.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything wider or smaller gets one digit before the point: 1.25e-7 has kk = -6, and kk - 1
    // restores the exponent -7. A single digit is written without a point, as in "1e16".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

// Adds to what out already holds, so a caller can build a larger text in one buffer.
void append_compact(std::string& out, const Json& value) { write_compact(out, value); }

void append_string(std::string& out, std::string_view text) {
  append_quoted(out, text, Quoting::Json);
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
