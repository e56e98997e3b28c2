// JSON values and the two written forms every stored file and event uses.
//
// `Json` keeps object keys in insertion order. The writers are our own rather than nlohmann's
// dump() so that the bytes match what the rest of the ecosystem expects:
//   - only '"', '\\' and control characters are escaped (\b \f \n \r \t, else \u00xx in lowercase
//     hex); everything else, non-ASCII included, is written raw;
//   - floats are written in their shortest round-trip form with a decimal point kept
//     (1.0 -> "1.0", 0.5 -> "0.5", 1e20 -> "1e20", 1.5e-7 -> "1.5e-7"); NaN and infinities as null;
//   - the pretty form indents by two spaces, writes "[]" and "{}" for empty containers, puts
//     `"key": value` and ends without a newline.
// Writers never fail and hold no state; callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

using Json = nlohmann::ordered_json;

std::string to_compact(const Json& value);
std::string to_pretty(const Json& value);

// Shortest round-trip text of a finite double, in the layout above ("3.0", "1e20", "-0.0").
std::string format_float(double value);

// A piece of JSON text already in the compact written form (a stored record, say), carried inside
// a Json value and written out verbatim by to_compact and append_compact; to_pretty lays it out
// as the value it holds. It travels as a binary value of its own subtype, so nlohmann's
// accessors see a binary; readers that look inside an answer take `materialize` of it first.
Json raw_json(std::string_view text);
// The pieces' concatenation as one raw piece (made in place, without an intermediate copy).
Json raw_json(std::initializer_list<std::string_view> pieces);
bool is_raw_json(const Json& value);
// The value with every raw piece parsed into ordinary values.
Json materialize(const Json& value);

// The compact form appended to `out`, for writers that lay out a record themselves.
void append_compact(std::string& out, const Json& value);
// A string value in the written form (quotes and escapes as above) appended to `out`.
void append_string(std::string& out, std::string_view text);
// format_float appended to `out`.
void append_float(std::string& out, double value);

}  // namespace support
