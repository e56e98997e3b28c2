// The strict JSON reader under every stored-record reader (chat entries, registry.json,
// accounts.json, inbox.json, ...). It reports the first problem with exactly the sentence the
// serde_json/serde-derive pair gives, positions included: the texts reach the user as they are,
// and the page and the tests compare whole sentences.
//
// How it works: `JsonDocument` parses the whole text once into a tree of `JsonNode`s that keeps
// key order, repeated keys and byte offsets. A syntax error does not throw the tree away: the
// tree is cut where the error was met and the error is kept, so a reader that meets a semantic
// problem earlier in text order reports that one first, as a streaming parser would. Readers work
// on `JsonValue` views:
//   - from text (`JsonDocument::root()`): messages end with " at line L column C";
//   - buffered (the fields of a tagged union, see `read_tagged`): no position, as serde reads the
//     variant from buffered content;
//   - built (`JsonTree` over an existing `Json`, e.g. command arguments): no position, and a
//     repeated key has already kept only its last value.
//
// Message vocabulary: "missing field `k`", "duplicate field `k`", "unknown field `k`, expected
// one of `a`, `b`, `c`", "unknown variant `v`, expected `a` or `b`", "invalid type: <found>,
// expected <what>", "invalid value: <found>, expected <what>", "invalid length N, expected
// <what>", and the syntax texts ("EOF while parsing a value", "expected `,` or `}`", "trailing
// characters", "key must be a string", "recursion limit exceeded" at the 128th nested level...).
// Found values are named "null", "boolean `true`", "integer `-5`", "floating point `3.0`",
// "string \"a\\nb\"" (Rust debug escaping), "sequence", "map".
//
// Usage, a record reader:
//   support::Result<Attachment> read_attachment(const support::JsonValue& v) {
//     Attachment a;
//     auto ok = support::read_object(v, "struct Attachment", {
//         support::field("mime", a.mime),           // std::string: required
//         support::field("url", a.url),
//         support::field("filename", a.filename),   // std::optional: absent or null -> none
//     });
//     if (!ok) return support::fail(ok.error());
//     return a;
//   }
//   auto entry = support::read_json(text, read_entry);  // adds the trailing-characters check
//
// A reader that looks at `kind()` itself must answer Kind::Broken with `complete()`'s error;
// the read_* functions and helpers below already do.
//
// Everything here is pure: no state, no locks; any thread. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/json.h"
#include "support/result.h"

namespace support {

struct JsonMember;

// A non-owning reference to a callable, for visitors that are only called during the call that
// takes them (cheaper than std::function: never allocates).
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)  // NOLINT: implicit, as std::function
      : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        m_call([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

 private:
  void* m_object;
  R (*m_call)(void*, Args...);
};

// One parsed value. Offsets are byte offsets into the document text.
struct JsonNode {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object, Broken };
  // Provided (not defaulted) so that a new node is not zero-filled whole before its members are
  // set: the parser makes one per value. Defined below JsonMember, which it must see complete.
  JsonNode();
  Kind kind = Kind::Null;
  bool boolean = false;
  bool truncated = false;  // Array/Object: the text breaks off after the last item/member
  union {
    uint64_t unsigned_value = 0;  // Unsigned: a literal without '-', fraction or exponent
    int64_t signed_value;         // Signed: a negative integer literal within i64
    double float_value;           // Float: every other number (3.0, 3e0, -0, 1e30, 2^64)
  };
  // String, decoded. Points into the document's text when the literal has no escapes, else into
  // the document's (or tree's) own storage: valid as long as the document.
  std::string_view text;
  std::vector<JsonNode> items;      // Array
  std::vector<JsonMember> members;  // Object, text order, repeated keys kept
  std::size_t begin = 0;            // first byte of the value
  std::size_t end = 0;              // just past the last byte
};

struct JsonMember {
  JsonMember() {}  // NOLINT(modernize-use-equals-default): see JsonNode()
  std::string key;
  std::size_t after_key = 0;  // past the key's closing quote and the blanks after it
  JsonNode value;
};

inline JsonNode::JsonNode() {}  // NOLINT(modernize-use-equals-default)

class JsonValue;

// A parsed text. Construction never fails: a syntax error is kept and met by whoever reads the
// broken part. Not movable, since views point into it.
class JsonDocument {
 public:
  explicit JsonDocument(std::string_view text);
  // Reads `text` in place instead of copying it: the text must outlive the document.
  struct Borrow {};
  JsonDocument(std::string_view text, Borrow);
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  JsonValue root() const;
  // The syntax error of the text with its position, if any.
  const std::optional<std::string>& syntax_error() const { return m_syntax_error; }
  // " at line L column C" for a byte offset, counted the way serde_json counts.
  std::string position(std::size_t offset) const;
  // Called once the root was read: the syntax error if the reader did not meet it, or
  // "trailing characters" when more than blanks follow the value.
  Status finish() const;

 private:
  friend class JsonParser;
  void parse();

  std::string m_owned;
  std::string_view m_text;
  // Decoded strings that had escapes. Reserved to the text's size on first use; since decoding
  // never lengthens a literal it never reallocates, so views into it stay valid.
  std::string m_decoded;
  JsonNode m_root;
  std::optional<std::string> m_syntax_error;
  std::optional<std::size_t> m_trailing;  // offset of the first non-blank byte after the root
};

// An existing Json value made readable (no positions; a repeated key kept its last value).
class JsonTree {
 public:
  explicit JsonTree(const Json& value);
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  JsonValue root() const;

 private:
  void convert(const Json& value, JsonNode& n);

  std::deque<std::string> m_strings;  // what the nodes' texts point into
  JsonNode m_root;
};

// Where a view's value came from; decides positions and a few serde quirks.
enum class JsonOrigin { Text, Buffered, Built };

// A cheap view of one node. Copy freely; the document or tree must outlive it.
class JsonValue {
 public:
  JsonValue(const JsonNode& node, const JsonDocument* doc, JsonOrigin origin,
            std::string_view hidden_key = {})
      : m_node(&node), m_doc(doc), m_origin(origin), m_hidden_key(hidden_key) {}

  const JsonNode& node() const { return *m_node; }
  JsonNode::Kind kind() const { return m_node->kind; }
  bool is_null() const { return m_node->kind == JsonNode::Kind::Null; }
  JsonOrigin origin() const { return m_origin; }
  // The same node read as buffered content (no positions in messages).
  JsonValue buffered() const;

  // Error texts; " at line L column C" is appended for values from text.
  std::string with_position(std::string message, std::size_t offset) const;
  // A custom failure of this value, placed after it.
  std::string error(std::string message) const;
  std::string invalid_type(std::string_view expected) const;
  std::string invalid_value(std::string_view expected) const;
  // "invalid length N, expected <what>", placed after the value.
  std::string invalid_length(std::size_t length, std::string_view expected) const;
  // The syntax error when this value's text (or anything inside it) is broken.
  Status complete() const;

  // Field rules; the expected part of their messages is serde's.
  Result<std::string> read_string() const;  // "a string"
  Result<bool> read_bool() const;           // "a boolean"
  Result<int64_t> read_i64() const;         // "i64"
  Result<uint64_t> read_u64() const;        // "u64"
  Result<uint32_t> read_u32() const;        // "u32"
  Result<int32_t> read_i32() const;         // "i32"
  Result<uint16_t> read_u16() const;        // "u16"
  Result<uint8_t> read_u8() const;          // "u8"
  Result<double> read_f64() const;          // "f64"
  Result<Json> read_any() const;            // the value unchanged, last of repeated keys kept
  // A unit-only enumeration: index of the matching name; otherwise "unknown variant ..." or
  // the invalid type, expected "string or map".
  Result<std::size_t> read_enum(std::span<const std::string_view> names) const;

  // Walk an array ("invalid type: ..., expected a sequence" otherwise), one element at a time.
  Status for_each_item(FunctionRef<Status(const JsonValue&)> visit) const;
  // Walk an object's members in text order, repeated keys included (`expected` names the value
  // for the invalid-type message, "a map" for a plain map).
  Status for_each_member(std::string_view expected,
                         FunctionRef<Status(const JsonMember&, const JsonValue&)> visit) const;

  template <class T, class F>
  Result<std::vector<T>> read_array(F&& read_element) const {
    std::vector<T> out;
    if (m_node->kind == JsonNode::Kind::Array) out.reserve(m_node->items.size());
    Status ok = for_each_item([&](const JsonValue& item) -> Status {
      auto element = read_element(item);
      if (!element) return fail(std::move(element.error()));
      out.push_back(std::move(*element));
      return {};
    });
    if (!ok) return fail(std::move(ok.error()));
    return out;
  }

  // As read_array, except that an element which is whole JSON but which `read_element` refuses
  // is skipped and told in `left_out` as "<record> <n> (<why>)", n counting from 1: one bad
  // record of a stored list does not cost the others. Text broken or cut short inside an element
  // is the whole text's damage and fails as it does for read_array.
  template <class T, class F>
  Result<std::vector<T>> read_each_readable(std::string_view record, F&& read_element,
                                            std::vector<std::string>& left_out) const {
    std::vector<T> out;
    std::size_t number = 0;
    Status ok = for_each_item([&](const JsonValue& item) -> Status {
      ++number;
      if (Status whole = item.complete(); !whole) return whole;
      auto element = read_element(item);
      if (element) {
        out.push_back(std::move(*element));
      } else {
        left_out.push_back(std::string(record) + " " + std::to_string(number) + " (" +
                           element.error().text + ")");
      }
      return {};
    });
    if (!ok) return fail(std::move(ok.error()));
    return out;
  }

  // Offsets where serde_json stands for the errors of this value.
  std::size_t end_offset() const { return m_node->end; }
  const JsonDocument* document() const { return m_doc; }
  std::string_view hidden_key() const { return m_hidden_key; }

 private:
  template <class T>
  Result<T> read_integer(std::string_view name) const;

  const JsonNode* m_node;
  const JsonDocument* m_doc;  // null for built trees
  JsonOrigin m_origin;
  std::string_view m_hidden_key;  // a tagged union's tag, invisible to the variant's reader
};

// How one found value is named in invalid-type/value messages ("integer `-5`", "map", ...).
std::string describe_found(const JsonNode& node);
// Rust's debug form of a string, quotes included: "a\nb" -> "\"a\\nb\"".
std::string debug_quoted(std::string_view text);
// serde's list of alternatives: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// --- records -------------------------------------------------------------------------------

// The reader of one field: a callable `Status(const JsonValue&)`. Small trivially copyable
// callables (the lambdas `field` makes) are kept inline, so a record's rules allocate nothing and
// cost no indirect destruction; any other callable is kept in a std::function.
class FieldReader {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FieldReader> &&
           std::is_invocable_r_v<Status, std::remove_cvref_t<F>&, const JsonValue&>)
      FieldReader(F&& f) {  // NOLINT: implicit, as std::function
    using Fn = std::remove_cvref_t<F>;
    if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>) {
      ::new (static_cast<void*>(m_inline)) Fn(std::forward<F>(f));
      m_call = [](void* object, const JsonValue& v) -> Status {
        return (*static_cast<Fn*>(object))(v);
      };
    } else {
      m_other = std::forward<F>(f);
    }
  }
  Status operator()(const JsonValue& v) const {
    if (m_call != nullptr) return m_call(static_cast<void*>(m_inline), v);
    return m_other(v);
  }

 private:
  static constexpr std::size_t kInline = 32;
  alignas(std::max_align_t) mutable unsigned char m_inline[kInline];
  Status (*m_call)(void*, const JsonValue&) = nullptr;
  std::function<Status(const JsonValue&)> m_other;
};

// One key of a record. `read` is called with the value the first time the key is met.
struct FieldRule {
  std::string_view key;
  FieldReader read;
  bool required = true;

  // An absent key leaves the target as it was (serde's `default`).
  FieldRule or_default() && {
    required = false;
    return std::move(*this);
  }
};

template <class T>
struct JsonReadAs;  // Result<T> read(const JsonValue&) for the kinds below

template <>
struct JsonReadAs<std::string> {
  static Result<std::string> read(const JsonValue& v) { return v.read_string(); }
};
template <>
struct JsonReadAs<bool> {
  static Result<bool> read(const JsonValue& v) { return v.read_bool(); }
};
template <>
struct JsonReadAs<int64_t> {
  static Result<int64_t> read(const JsonValue& v) { return v.read_i64(); }
};
template <>
struct JsonReadAs<uint64_t> {
  static Result<uint64_t> read(const JsonValue& v) { return v.read_u64(); }
};
template <>
struct JsonReadAs<uint32_t> {
  static Result<uint32_t> read(const JsonValue& v) { return v.read_u32(); }
};
template <>
struct JsonReadAs<int32_t> {
  static Result<int32_t> read(const JsonValue& v) { return v.read_i32(); }
};
template <>
struct JsonReadAs<uint16_t> {
  static Result<uint16_t> read(const JsonValue& v) { return v.read_u16(); }
};
template <>
struct JsonReadAs<uint8_t> {
  static Result<uint8_t> read(const JsonValue& v) { return v.read_u8(); }
};
template <>
struct JsonReadAs<double> {
  static Result<double> read(const JsonValue& v) { return v.read_f64(); }
};
template <>
struct JsonReadAs<Json> {
  static Result<Json> read(const JsonValue& v) { return v.read_any(); }
};
template <class T>
struct JsonReadAs<std::optional<T>> {
  // null gives none (for Json too: an optional Json never holds null).
  static Result<std::optional<T>> read(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = JsonReadAs<T>::read(v);
    if (!inner) return fail(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};
template <class T>
struct JsonReadAs<std::vector<T>> {
  static Result<std::vector<T>> read(const JsonValue& v) {
    return v.read_array<T>([](const JsonValue& item) { return JsonReadAs<T>::read(item); });
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A field read by the built-in rule for its type; required unless it is a std::optional.
template <class T>
FieldRule field(std::string_view key, T& out) {
  return FieldRule{.key = key,
                   .read = [&out](const JsonValue& v) -> Status {
                     auto value = JsonReadAs<T>::read(v);
                     if (!value) return fail(std::move(value.error()));
                     out = std::move(*value);
                     return {};
                   },
                   .required = !IsOptional<T>::value};
}

// A field read by `read` (a callable `Result<U>(const JsonValue&)`), where the target is U,
// std::optional<U> (null or absent gives none) or std::vector<U> (a sequence of U).
template <class T, class F>
FieldRule field(std::string_view key, T& out, F read) {
  using U = typename std::invoke_result_t<F&, const JsonValue&>::value_type;
  return FieldRule{.key = key,
                   .read = [&out, read = std::move(read)](const JsonValue& v) mutable -> Status {
                     if constexpr (std::is_same_v<T, U>) {
                       auto value = read(v);
                       if (!value) return fail(std::move(value.error()));
                       out = std::move(*value);
                     } else if constexpr (std::is_same_v<T, std::optional<U>>) {
                       if (v.is_null()) {
                         out.reset();
                         return {};
                       }
                       auto value = read(v);
                       if (!value) return fail(std::move(value.error()));
                       out = std::move(*value);
                     } else {
                       static_assert(std::is_same_v<T, std::vector<U>>,
                                     "target must be U, std::optional<U> or std::vector<U>");
                       auto value = v.read_array<U>(read);
                       if (!value) return fail(std::move(value.error()));
                       out = std::move(*value);
                     }
                     return {};
                   },
                   .required = !IsOptional<T>::value};
}

enum class UnknownFields { Skip, Deny };

// Reads a struct: `v` must be an object (else invalid type, expected `expected`, e.g.
// "struct UserEntry"). Members are taken in text order: a rule's key is read at once by the rule,
// a second occurrence fails "duplicate field `k`"; any other key is skipped with its value, or,
// with UnknownFields::Deny, fails "unknown field `k`, expected ...". Then the first required key
// (in `fields` order) not seen fails "missing field `k`".
Status read_object(const JsonValue& v, std::string_view expected,
                   std::initializer_list<FieldRule> fields,
                   UnknownFields unknown = UnknownFields::Skip);
Status read_object(const JsonValue& v, std::string_view expected, std::span<const FieldRule> fields,
                   UnknownFields unknown = UnknownFields::Skip);

// A record given either as an object (as read_object, unknown keys skipped) or as an array of its
// values in `fields` order, the way serde reads a derived struct. In the array form the first
// `required_in_sequence` values must be there ("invalid length N, expected <expected> with M
// elements" otherwise), and a value past the last field is an error.
Status read_struct(const JsonValue& v, std::string_view expected, std::span<const FieldRule> fields,
                   std::size_t required_in_sequence);

// An internally tagged union, read the way serde reads one: `v` must be an object (else invalid
// type, expected e.g. "internally tagged enum Entry"); the members are walked in text order, the
// `tag` key read when met (a string naming one of `variants`, else "unknown variant ..." or
// invalid type, expected "variant identifier"; a second tag fails "duplicate field `type`");
// every other member must be well-formed. No tag fails "missing field `type`". The returned
// `fields` view is buffered content (no positions) that hides the tag: read it with read_object.
// `tag` must outlive the returned view (a literal).
struct TaggedObject {
  std::size_t variant = 0;
  JsonValue fields;
};
Result<TaggedObject> read_tagged(const JsonValue& v, std::string_view tag,
                                 std::string_view expected,
                                 std::span<const std::string_view> variants);

// A map with string keys ("invalid type: ..., expected a map" otherwise), values read by
// `read_value` (a callable `Result<T>(const JsonValue&)`) in text order. A repeated key replaces
// the earlier value in place, as a map insert does.
template <class T, class F>
Result<std::vector<std::pair<std::string, T>>> read_map(const JsonValue& v, F&& read_value) {
  std::vector<std::pair<std::string, T>> out;
  Status ok = v.for_each_member("a map", [&](const JsonMember& member, const JsonValue& value) {
    auto read = read_value(value);
    if (!read) return Status(fail(std::move(read.error())));
    for (auto& [key, existing] : out) {
      if (key == member.key) {
        existing = std::move(*read);
        return Status();
      }
    }
    out.emplace_back(member.key, std::move(*read));
    return Status();
  });
  if (!ok) return fail(std::move(ok.error()));
  return out;
}

// Parses `text` and reads its root with `read` (a callable `Result<T>(const JsonValue&)`), then
// checks that nothing but blanks follows. The first failure is returned.
template <class F>
auto read_json(std::string_view text, F&& read) -> std::invoke_result_t<F&, const JsonValue&> {
  JsonDocument doc(text, JsonDocument::Borrow{});
  auto result = read(doc.root());
  if (!result) return result;
  if (Status end = doc.finish(); !end) return fail(std::move(end.error()));
  return result;
}

}  // namespace support
