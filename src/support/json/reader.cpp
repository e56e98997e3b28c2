/*
 * Turns JSON trees into typed values, or into error messages worded as serde words them. A
 * JsonValue is a view of one JsonNode together with its document, its origin and perhaps a hidden
 * key; JsonTree builds such nodes from a Json. The read_ methods test the node's kind and fail
 * through invalid_type() or invalid_value(), while for_each_item() and for_each_member() hand out
 * child views, on which read_object(), read_struct() and read_tagged() are built. Nodes cut short
 * by a syntax error stay in the tree, and complete() reports them once the parts before the break
 * have been visited.
 */
#include "support/json/reader.h"

#include <unicode/uchar.h>

#include <limits>
#include <unordered_map>

#include "support/json/escape.h"

namespace support {
namespace {

using Kind = JsonNode::Kind;

// Declared ahead because it and object_to_json() call each other, one round per nesting level.
Json to_json(const JsonNode& n);

// An object's members as a Json object, skipping `hidden`. A repeated key keeps its first place
// and takes the later value, as assigning by key does; beyond a few members a hash index finds
// the repeats so that a large object is not built in quadratic time.
Json object_to_json(const JsonNode& n, std::string_view hidden) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  // An empty `hidden` hides nothing. Assigning through out[key] searches the keys so far, which is
  // cheap for up to 16 members.
  if (n.members.size() <= 16) {
    for (const auto& member : n.members) {
      if (hidden.empty() || member.key != hidden) out[member.key] = to_json(member.value);
    }
    return out;
  }
  object.reserve(n.members.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n.members.size());
  for (const auto& member : n.members) {
    if (!hidden.empty() && member.key == hidden) continue;
    // The index maps a key to its slot in `object`. For keys a, b, a the third finds slot 0 and
    // overwrites its value, leaving a, b in that order.
    auto [at, fresh] = index.try_emplace(member.key, object.size());
    if (fresh) {
      object.emplace_back(member.key, to_json(member.value));
    } else {
      (object.begin() + static_cast<std::ptrdiff_t>(at->second))->second = to_json(member.value);
    }
  }
  return out;
}

Json to_json(const JsonNode& n) {
  switch (n.kind) {
    case Kind::Bool:
      return Json(n.boolean);
    case Kind::Unsigned:
      return Json(n.unsigned_value);
    case Kind::Signed:
      return Json(n.signed_value);
    case Kind::Float:
      return Json(n.float_value);
    case Kind::String:
      return Json(std::string(n.text));
    case Kind::Array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(n.items.size());
      for (const auto& item : n.items) out.push_back(to_json(item));
      return out;
    }
    case Kind::Object:
      // Nothing is hidden below the top: a nested object keeps a member that has the same name as
      // the hidden key.
      return object_to_json(n, {});
    // Broken nodes become null along with real nulls, so read_any() calls complete() before it
    // converts.
    default:
      return Json(nullptr);
  }
}

// A Broken node has no usable value; a truncated one still holds the parts read before the break.
bool broken(const JsonNode& n) { return n.kind == Kind::Broken || n.truncated; }

bool is_container(const JsonNode& n) { return n.kind == Kind::Array || n.kind == Kind::Object; }

// Rust's char::is_printable: everything but these general categories (the space excepted).
bool printable(UChar32 c) {
  // The plain space belongs to U_SPACE_SEPARATOR, refused below, so it has to be let through
  // first. Other spaces, such as U+00A0, are not printable.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string unknown_field(std::string_view found, std::span<const std::string_view> names) {
  // An empty list needs its own wording, since one_of() would give "one of " with nothing after
  // it.
  if (names.empty()) return "unknown field `" + std::string(found) + "`, there are no fields";
  return "unknown field `" + std::string(found) + "`, expected " + one_of(names);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace

// --- found values and lists ------------------------------------------------------------------

std::string describe_found(const JsonNode& n) {
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(n.unsigned_value) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(n.signed_value) + "`";
    case Kind::Float:
      return "floating point `" + format_float(n.float_value) + "`";
    case Kind::String:
      return "string " + debug_quoted(n.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::Broken:
      break;
  }
  // Reached by a Broken node; invalid_type() returns the syntax error before it would ask for this
  // text.
  return "unit";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the character, or past the ill-formed bytes with c negative, so the
    // loop advances on every turn and start..i spans what was read.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8: keep the replacement a lossy decoder would show
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c < 0x80) {
      const auto byte = static_cast<unsigned char>(c);
      if (is_escaped(byte, Quoting::Debug)) {
        append_escape(out, byte, Quoting::Debug);
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    // Combining marks are escaped too, as they would otherwise attach to the character or quote
    // before them.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !printable(c)) {
      append_debug_hex(out, static_cast<uint32_t>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += "\"";
  return out;
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. Callers deal with
// an empty list themselves.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  if (names.empty()) return "unknown variant `" + std::string(found) + "`, there are no variants";
  return "unknown variant `" + std::string(found) + "`, expected " + one_of(names);
}

// --- trees and views -------------------------------------------------------------------------

void JsonTree::convert(const Json& value, JsonNode& n) {
  switch (value.type()) {
    case Json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      n.kind = Kind::Unsigned;
      n.unsigned_value = value.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      int64_t i = value.get<int64_t>();
      // Non-negative integers become Unsigned however nlohmann stored them, so Signed means
      // negative here. A 5 kept as Signed would be refused by read_u8(), which takes no Signed
      // value.
      if (i >= 0) {
        n.kind = Kind::Unsigned;
        n.unsigned_value = static_cast<uint64_t>(i);
      } else {
        n.kind = Kind::Signed;
        n.signed_value = i;
      }
      break;
    }
    case Json::value_t::number_float:
      n.kind = Kind::Float;
      n.float_value = value.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Kind::String;
      // The node's text is set from the tree's own entry in m_strings, not from the source value.
      n.text = m_strings.emplace_back(value.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      n.kind = Kind::Array;
      n.items.reserve(value.size());
      // The reference from emplace_back stays valid through the recursion, because converting an
      // item adds to that item's own lists and not to n.items.
      for (const auto& item : value) convert(item, n.items.emplace_back());
      break;
    case Json::value_t::object:
      n.kind = Kind::Object;
      n.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) {
        JsonMember& member = n.members.emplace_back();
        member.key = key;
        convert(item, member.value);
      }
      break;
    // Binary and discarded values land here as well as null. A raw_json piece is a binary, so it
    // would read as null unless materialize() was applied first.
    default:
      n.kind = Kind::Null;
      break;
  }
}

JsonTree::JsonTree(const Json& value) { convert(value, m_root); }

// With no document and a Built origin, errors from this view and its children carry no position.
// The view refers to the tree's root node, so the tree must outlive it.
JsonValue JsonTree::root() const { return JsonValue(m_root, nullptr, JsonOrigin::Built); }

// The same node and hidden key under another origin: with_position() adds positions for Text
// alone, so errors from this view come without one.
JsonValue JsonValue::buffered() const {
  return JsonValue(*m_node, m_doc, JsonOrigin::Buffered, m_hidden_key);
}

std::string JsonValue::with_position(std::string message, std::size_t offset) const {
  if (m_origin == JsonOrigin::Text && m_doc != nullptr) message += m_doc->position(offset);
  return message;
}

std::string JsonValue::error(std::string message) const {
  return with_position(std::move(message), m_node->end);
}

Status JsonValue::complete() const {
  // The document's syntax error is preferred, as it names the real cause; the EOF message serves
  // when there is none to quote.
  if (!broken(*m_node)) return {};
  if (m_doc != nullptr && m_doc->syntax_error()) return fail(*m_doc->syntax_error());
  return fail("EOF while parsing a value");
}

std::string JsonValue::invalid_type(std::string_view expected) const {
  // complete() fails for every Broken node, so there is an error to read here. The syntax error
  // replaces a complaint about the type.
  if (m_node->kind == Kind::Broken) return complete().error().text;
  // serde_json names a scalar after reading it, a container on seeing its bracket.
  std::size_t at = is_container(*m_node) ? m_node->begin : m_node->end;
  return with_position(
      "invalid type: " + describe_found(*m_node) + ", expected " + std::string(expected), at);
}

std::string JsonValue::invalid_value(std::string_view expected) const {
  return with_position(
      "invalid value: " + describe_found(*m_node) + ", expected " + std::string(expected),
      m_node->end);
}

std::string JsonValue::invalid_length(std::size_t length, std::string_view expected) const {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<std::string> JsonValue::read_string() const {
  if (m_node->kind == Kind::String) return std::string(m_node->text);
  return fail(invalid_type("a string"));
}

Result<bool> JsonValue::read_bool() const {
  if (m_node->kind == Kind::Bool) return m_node->boolean;
  return fail(invalid_type("a boolean"));
}

// An integer of type T: serde names a value outside T's range as an invalid value and anything
// that is not an integer literal (floats included) as an invalid type.
template <class T>
Result<T> JsonValue::read_integer(std::string_view name) const {
  switch (m_node->kind) {
    case Kind::Unsigned:
      // The limit is widened to 64 bits and the value narrowed after the test, so nothing wraps:
      // 300 read as u8 exceeds 255 and is an invalid value, not 44.
      if (m_node->unsigned_value <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(m_node->unsigned_value);
      }
      return fail(invalid_value(name));
    case Kind::Signed:
      // For an unsigned T this branch drops out, and -1 read as u16 is an invalid value rather
      // than an invalid type.
      if constexpr (std::is_signed_v<T>) {
        if (m_node->signed_value >= static_cast<int64_t>(std::numeric_limits<T>::min())) {
          return static_cast<T>(m_node->signed_value);
        }
      }
      return fail(invalid_value(name));
    default:
      return fail(invalid_type(name));
  }
}

Result<int64_t> JsonValue::read_i64() const { return read_integer<int64_t>("i64"); }
Result<uint64_t> JsonValue::read_u64() const { return read_integer<uint64_t>("u64"); }
Result<uint32_t> JsonValue::read_u32() const { return read_integer<uint32_t>("u32"); }
Result<int32_t> JsonValue::read_i32() const { return read_integer<int32_t>("i32"); }
Result<uint16_t> JsonValue::read_u16() const { return read_integer<uint16_t>("u16"); }
Result<uint8_t> JsonValue::read_u8() const { return read_integer<uint8_t>("u8"); }

Result<double> JsonValue::read_f64() const {
  switch (m_node->kind) {
    // Integers are accepted as doubles; above 2^53 they may round, so 9007199254740993 reads as
    // 9007199254740992.
    case Kind::Unsigned:
      return static_cast<double>(m_node->unsigned_value);
    case Kind::Signed:
      return static_cast<double>(m_node->signed_value);
    case Kind::Float:
      return m_node->float_value;
    default:
      return fail(invalid_type("f64"));
  }
}

Result<Json> JsonValue::read_any() const {
  if (Status ok = complete(); !ok) return fail(std::move(ok.error()));
  // After read_tagged() the hidden key is the tag: {"type":"x","a":1} with "type" hidden yields
  // {"a":1}.
  if (!m_hidden_key.empty() && m_node->kind == Kind::Object) {
    return object_to_json(*m_node, m_hidden_key);
  }
  return to_json(*m_node);
}

Result<std::size_t> JsonValue::read_enum(std::span<const std::string_view> names) const {
  // Returns the index into `names`. The caller gives the offset for the error, since a plain
  // string is reported at its end and an object's key just after the key.
  auto match = [&](std::string_view text, std::size_t at) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return fail(with_position(unknown_variant(text, names), at));
  };
  const JsonNode& n = *m_node;
  if (n.kind == Kind::Broken) return fail(complete().error());
  if (n.kind == Kind::String) return match(n.text, n.end);
  if (n.kind == Kind::Object) {
    // The externally tagged form of a unit variant: {"name": null} or {"name": {}}.
    if (n.members.size() != 1 || n.truncated) {
      // A syntax error inside the object outranks the complaint about its number of keys.
      if (n.truncated) return fail(complete().error());
      return fail(invalid_value("map with a single key"));
    }
    const JsonMember& member = n.members.front();
    auto index = match(member.key, member.after_key);
    if (!index) return index;
    JsonValue inner(member.value, m_doc, m_origin);
    bool unit = member.value.kind == Kind::Null ||
                (member.value.kind == Kind::Object && member.value.members.empty());
    // For a Broken inner value invalid_type() returns the syntax error, so the cause isn't masked
    // by a type message.
    if (!unit) return fail(inner.invalid_type("unit"));
    return index;
  }
  if (m_origin == JsonOrigin::Text) {
    // Straight from text serde_json refuses any other token before naming it.
    return fail(with_position("expected value", n.begin + 1));
  }
  return fail(invalid_type("string or map"));
}

Status JsonValue::for_each_item(FunctionRef<Status(const JsonValue&)> visit) const {
  const JsonNode& n = *m_node;
  if (n.kind != Kind::Array) return fail(invalid_type("a sequence"));
  for (const auto& item : n.items) {
    if (Status ok = visit(JsonValue(item, m_doc, m_origin)); !ok) return ok;
  }
  // Checked after the items, so an error in an item ahead of the break is reported before the
  // syntax error that cut the array short.
  return complete();
}

Status JsonValue::for_each_member(
    std::string_view expected,
    FunctionRef<Status(const JsonMember&, const JsonValue&)> visit) const {
  const JsonNode& n = *m_node;
  if (n.kind != Kind::Object) return fail(invalid_type(expected));
  for (const auto& member : n.members) {
    // The hidden key is skipped here, which keeps a tag from counting as an unknown field in
    // read_object(). Child views get no hidden key, and repeated keys are passed on as they stand.
    if (!m_hidden_key.empty() && member.key == m_hidden_key) continue;
    if (Status ok = visit(member, JsonValue(member.value, m_doc, m_origin)); !ok) return ok;
  }
  return complete();
}

// --- records ---------------------------------------------------------------------------------

Status read_object(const JsonValue& v, std::string_view expected,
                   std::initializer_list<FieldRule> fields, UnknownFields unknown) {
  return read_object(v, expected, std::span<const FieldRule>(fields.begin(), fields.size()),
                     unknown);
}

Status read_object(const JsonValue& v, std::string_view expected, std::span<const FieldRule> fields,
                   UnknownFields unknown) {
  // Most records have a handful of fields: keep the marks on the stack then.
  bool small[32] = {};
  bool* seen = small;
  std::unique_ptr<bool[]> heap;
  // Beyond 32 fields the marks move to the heap; make_unique sets them all to false, as the
  // initializer does for the array.
  if (fields.size() > std::size(small)) {
    heap = std::make_unique<bool[]>(fields.size());
    seen = heap.get();
  }
  // Stored records list their keys in rule order, so the search starts after the last match.
  std::size_t next = 0;
  Status walked =
      v.for_each_member(expected, [&](const JsonMember& member, const JsonValue& value) -> Status {
        for (std::size_t k = 0; k < fields.size(); ++k) {
          // Wraps around the rules: with five fields and next at 2 the order is 2, 3, 4, 0, 1.
          // After a match on the last rule next equals the size, and the first probe wraps to 0.
          std::size_t i = next + k < fields.size() ? next + k : next + k - fields.size();
          if (fields[i].key != member.key) continue;
          // Repeats are refused for keys that have a rule; an unknown key that is allowed may
          // appear more than once.
          if (seen[i]) return fail(v.with_position(duplicate_field(member.key), member.after_key));
          seen[i] = true;
          next = i + 1;
          return fields[i].read(value);
        }
        if (unknown == UnknownFields::Deny) {
          std::vector<std::string_view> names;
          for (const auto& rule : fields) names.push_back(rule.key);
          return fail(v.with_position(unknown_field(member.key, names), member.after_key));
        }
        // An ignored member must still be complete, or a syntax error inside it would go
        // unnoticed.
        return value.complete();
      });
  // Missing fields are looked for after a full walk, so a bad value or a syntax error is reported
  // first. The loop below then names the first missing field in rule order.
  if (!walked) return walked;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return fail(v.with_position(missing_field(fields[i].key), v.end_offset()));
    }
  }
  return {};
}

Status read_struct(const JsonValue& v, std::string_view expected, std::span<const FieldRule> fields,
                   std::size_t required_in_sequence) {
  // An array fills the fields by position, [1,2] going to the first and second rule. Any other
  // kind goes to read_object(), which also reports a value that is no object.
  if (v.kind() != Kind::Array) return read_object(v, expected, fields);
  std::size_t count = 0;
  Status ok = v.for_each_item([&](const JsonValue& item) -> Status {
    if (count >= fields.size()) {
      // Read from text, the parser meets the extra value; a built value (a command argument)
      // knows its length instead.
      if (v.origin() == JsonOrigin::Built) {
        return fail("invalid length " + std::to_string(v.node().items.size()) +
                    ", expected fewer elements in array");
      }
      return fail(item.with_position("trailing characters", item.node().begin));
    }
    return fields[count++].read(item);
  });
  if (!ok) return ok;
  // The rules' `required` flags play no part in the array form; this count alone decides. With
  // five fields and three required, an array of two fails with "invalid length 2" and "with 5
  // elements".
  if (count < required_in_sequence) {
    return fail(v.error("invalid length " + std::to_string(count) + ", expected " +
                        std::string(expected) + " with " + std::to_string(fields.size()) +
                        " elements"));
  }
  return {};
}

Result<TaggedObject> read_tagged(const JsonValue& v, std::string_view tag,
                                 std::string_view expected,
                                 std::span<const std::string_view> variants) {
  if (v.kind() == Kind::Broken) return fail(v.complete().error());
  std::optional<std::size_t> variant;
  Status walked =
      v.for_each_member(expected, [&](const JsonMember& member, const JsonValue& value) -> Status {
        // Members other than the tag are checked for completeness and left for the caller to read
        // through `fields`. The walk goes on past the tag, so the tag may stand anywhere and a
        // second one is caught.
        if (member.key != tag) return value.complete();
        if (variant) return fail(v.with_position(duplicate_field(tag), member.after_key));
        const JsonNode& n = value.node();
        if (n.kind == Kind::Broken) return value.complete();
        if (n.kind != Kind::String) return fail(value.invalid_type("variant identifier"));
        for (std::size_t i = 0; i < variants.size(); ++i) {
          if (variants[i] == n.text) {
            variant = i;
            return {};
          }
        }
        return fail(value.with_position(unknown_variant(n.text, variants), n.end));
      });
  if (!walked) return fail(std::move(walked.error()));
  if (!variant) return fail(v.with_position(missing_field(tag), v.end_offset()));
  // The returned view covers the same object with the tag hidden. Its origin is Buffered even when
  // v came from text, so later errors on the fields carry no position, unlike the tag errors
  // above.
  return TaggedObject{.variant = *variant,
                      .fields = JsonValue(v.node(), v.document(), JsonOrigin::Buffered, tag)};
}

}  // namespace support
