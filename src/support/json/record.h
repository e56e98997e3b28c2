// A record's JSON form, declared once as the list of its fields and walked by the strict reader
// and by both writers (the Json value and the compact text), so that a field added to the list is
// read and written alike. Tagged unions and enumerations (vocabulary.h) are declared the same way.
//
// A record declares its list beside its struct, in its own namespace, where the codecs below find
// it by argument-dependent lookup; the namespace then takes the writers in once:
//   struct Attachment { std::string mime; std::string url; std::optional<std::string> filename; };
//   constexpr auto json_fields(std::type_identity<Attachment>) {
//     return support::record<Attachment>("struct Attachment")
//         .member("mime", &Attachment::mime)
//         .member("url", &Attachment::url)
//         .member("filename", &Attachment::filename);
//   }
//   using support::to_json;  // `Json j = attachment;`, to_json(attachment)
// A std::variant of such records is a union tagged inside the object:
//   constexpr auto json_union(std::type_identity<Block>) {
//     return support::tagged_union<Block>("type", "internally tagged enum Block", "text", ...);
//   }
// with one tag text per alternative, in the variant's order.
//
// The rules, alike for every record:
//   - writing (to_json, append_json): every member in list order, an empty std::optional as
//     null, a std::vector as an array, an enumeration as its text, a record as an object, a union
//     as an object whose first key is the tag; append_json's text is byte for byte
//     to_compact(to_json(value)), written without building the Json value;
//   - reading (read_as, JsonReadAs): the strict reader's read_object under the record's name (the
//     "expected" of its messages, e.g. "struct Attachment"), unknown keys skipped; a member is
//     required unless it is a std::optional (absent or null: none) or declared defaulted()
//     (absent: the struct's own default); a record declared also_as_sequence(n) may also be an
//     array of its values in list order (read_struct). A union is read by read_tagged, then its
//     alternative's fields by the alternative's list;
//   - a member may name its own codec, an object with `Json write(const M&) const` and, where the
//     record is read, `Result<M> read(const JsonValue&) const` (and optionally
//     `void append(std::string&, const M&) const`), which then serves it in every direction.
//
// Everything here is pure and header-only; any thread. Nothing throws.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/json.h"
#include "support/json/reader.h"
#include "support/json/vocabulary.h"
#include "support/result.h"

namespace support {

// --- declaring --------------------------------------------------------------------------------

// A member written and read by what its type is (see the rules above).
struct OwnCodec {};

template <class T, class M, class Codec = OwnCodec>
struct Member {
  std::string_view key;
  M T::*pointer;
  bool required;
  Codec codec{};
};

// A record's name and members, built by record<T>(name) and a chain of member() calls.
template <class T, class... Members>
struct Record {
  std::string_view name;
  std::tuple<Members...> members;
  // Given, the record may also be an array of its values, the first `sequence` of them required.
  std::optional<std::size_t> sequence;

  // Required on reading unless it is a std::optional.
  template <class M, class Codec = OwnCodec>
  constexpr auto member(std::string_view key, M T::*pointer, Codec codec = {}) const {
    return with(Member<T, M, Codec>{
        .key = key, .pointer = pointer, .required = !IsOptional<M>::value, .codec = codec});
  }
  // Absent on reading leaves the struct's own default.
  template <class M, class Codec = OwnCodec>
  constexpr auto defaulted(std::string_view key, M T::*pointer, Codec codec = {}) const {
    return with(
        Member<T, M, Codec>{.key = key, .pointer = pointer, .required = false, .codec = codec});
  }
  constexpr Record also_as_sequence(std::size_t required) const {
    Record copy = *this;
    copy.sequence = required;
    return copy;
  }

 private:
  template <class Added>
  constexpr Record<T, Members..., Added> with(Added added) const {
    return {name, std::tuple_cat(members, std::tuple<Added>(added)), sequence};
  }
};

template <class T>
constexpr Record<T> record(std::string_view name) {
  return {name, {}, std::nullopt};
}

template <class V, std::size_t N = std::variant_size_v<V>>
struct TaggedUnion {
  std::string_view tag;
  std::string_view name;
  std::array<std::string_view, N> variants;
};

template <class V, class... Texts>
constexpr TaggedUnion<V> tagged_union(std::string_view tag, std::string_view name,
                                      Texts... variants) {
  static_assert(sizeof...(Texts) == std::variant_size_v<V>, "one tag text per alternative");
  return {.tag = tag, .name = name, .variants = {std::string_view(variants)...}};
}

template <class T>
concept JsonRecord = requires {
  json_fields(std::type_identity<T>{});
};

template <class T>
concept JsonUnion = requires {
  json_union(std::type_identity<T>{});
};

// --- writing ----------------------------------------------------------------------------------

namespace json_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Each list made once, at compile time.
template <class T>
inline constexpr auto kFields = json_fields(std::type_identity<T>{});
template <class V>
inline constexpr auto kUnion = json_union(std::type_identity<V>{});

}  // namespace json_detail

template <class T>
Json to_json(const T& value);
template <class T>
void append_json(std::string& out, const T& value);

namespace json_detail {

template <class T, class M, class C>
void write_member(Json& out, const T& value, const Member<T, M, C>& m) {
  Json& slot = out[std::string(m.key)];
  if constexpr (std::is_same_v<C, OwnCodec>) {
    slot = support::to_json(value.*m.pointer);
  } else {
    slot = m.codec.write(value.*m.pointer);
  }
}

template <class T>
void write_members(Json& out, const T& value) {
  std::apply([&](const auto&... m) { (write_member(out, value, m), ...); }, kFields<T>.members);
}

template <class T, class M, class C>
void append_member(std::string& out, bool& first, const T& value, const Member<T, M, C>& m) {
  if (!first) out.push_back(',');
  first = false;
  append_string(out, m.key);
  out.push_back(':');
  if constexpr (std::is_same_v<C, OwnCodec>) {
    support::append_json(out, value.*m.pointer);
  } else if constexpr (requires { m.codec.append(out, value.*m.pointer); }) {
    m.codec.append(out, value.*m.pointer);
  } else {
    append_compact(out, m.codec.write(value.*m.pointer));
  }
}

template <class T>
void append_members(std::string& out, bool& first, const T& value) {
  std::apply([&](const auto&... m) { (append_member(out, first, value, m), ...); },
             kFields<T>.members);
}

}  // namespace json_detail

// The Json form of any value the rules above cover: a record, a union, a named enumeration, a
// std::optional or std::vector of them, a text, a number, a boolean or a Json value.
template <class T>
Json to_json(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (IsOptional<T>::value) {
    return value ? support::to_json(*value) : Json(nullptr);
  } else if constexpr (json_detail::IsVector<T>::value) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(support::to_json(item));
    return out;
  } else if constexpr (NamedEnum<T>) {
    return Json(to_text(value));
  } else if constexpr (JsonRecord<T>) {
    Json out = Json::object();
    json_detail::write_members(out, value);
    return out;
  } else if constexpr (JsonUnion<T>) {
    const auto& shape = json_detail::kUnion<T>;
    Json out = Json::object();
    out[std::string(shape.tag)] = shape.variants[value.index()];
    std::visit([&](const auto& alternative) { json_detail::write_members(out, alternative); },
               value);
    return out;
  } else {
    static_assert(!std::is_enum_v<T>, "an enumeration is written through its json_vocabulary");
    return Json(value);
  }
}

// The record's members added to an object that already holds other keys (a payload that
// carries a record's fields beside its own), in list order.
template <JsonRecord T>
void write_fields(Json& object, const T& value) {
  json_detail::write_members(object, value);
}

// For nlohmann's conversions (`Json j = record;`, `j["k"] = record;`), found through the
// `using support::to_json;` of the record's namespace.
template <class T>
requires(JsonRecord<T> || JsonUnion<T> || NamedEnum<T>) void to_json(Json& out, const T& value) {
  out = support::to_json(value);
}

// to_json's compact text, appended to `out` straight from the value.
template <class T>
void append_json(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    append_compact(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      support::append_json(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (json_detail::IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      support::append_json(out, item);
    }
    out.push_back(']');
  } else if constexpr (NamedEnum<T>) {
    append_string(out, to_text(value));
  } else if constexpr (JsonRecord<T>) {
    out.push_back('{');
    bool first = true;
    json_detail::append_members(out, first, value);
    out.push_back('}');
  } else if constexpr (JsonUnion<T>) {
    const auto& shape = json_detail::kUnion<T>;
    out.push_back('{');
    append_string(out, shape.tag);
    out.push_back(':');
    append_string(out, shape.variants[value.index()]);
    bool first = false;
    std::visit(
        [&](const auto& alternative) { json_detail::append_members(out, first, alternative); },
        value);
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    append_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
  } else {
    static_assert(std::is_floating_point_v<T>, "no compact text for this type");
    if (std::isfinite(value)) {
      append_float(out, static_cast<double>(value));
    } else {
      out += "null";
    }
  }
}

// --- reading ----------------------------------------------------------------------------------

namespace json_detail {

template <class T, class M, class C>
FieldRule member_rule(const Member<T, M, C>& m, T& out) {
  return FieldRule{.key = m.key,
                   .read =
                       [&target = out.*m.pointer, codec = m.codec](const JsonValue& v) {
                         Result<M> value;
                         if constexpr (std::is_same_v<C, OwnCodec>) {
                           value = JsonReadAs<M>::read(v);
                         } else {
                           value = codec.read(v);
                         }
                         if (!value) return Status(fail(std::move(value.error())));
                         target = std::move(*value);
                         return Status();
                       },
                   .required = m.required};
}

}  // namespace json_detail

// The reader rule of every member of the record, each writing into `out`'s member.
template <JsonRecord T>
auto field_rules(T& out) {
  return std::apply(
      [&](const auto&... m) {
        return std::array<FieldRule, sizeof...(m)>{json_detail::member_rule(m, out)...};
      },
      json_detail::kFields<T>.members);
}

// The record read by its list (see the rules above).
template <JsonRecord T>
Result<T> read_record(const JsonValue& v) {
  const auto& table = json_detail::kFields<T>;
  T out{};
  auto rules = field_rules(out);
  Status ok = table.sequence ? read_struct(v, table.name, rules, *table.sequence)
                             : read_object(v, table.name, rules);
  if (!ok) return fail(std::move(ok.error()));
  return out;
}

namespace json_detail {

template <class V, std::size_t I = 0>
Result<V> read_alternative(std::size_t index, const JsonValue& fields) {
  if constexpr (I + 1 < std::variant_size_v<V>) {
    if (index != I) return read_alternative<V, I + 1>(index, fields);
  }
  auto alternative = read_record<std::variant_alternative_t<I, V>>(fields);
  if (!alternative) return fail(std::move(alternative.error()));
  return V(std::in_place_index<I>, std::move(*alternative));
}

}  // namespace json_detail

template <JsonUnion V>
Result<V> read_union(const JsonValue& v) {
  const auto& shape = json_detail::kUnion<V>;
  auto tagged = read_tagged(v, shape.tag, shape.name, shape.variants);
  if (!tagged) return fail(std::move(tagged.error()));
  return json_detail::read_alternative<V>(tagged->variant, tagged->fields);
}

template <JsonRecord T>
struct JsonReadAs<T> {
  static Result<T> read(const JsonValue& v) { return read_record<T>(v); }
};
template <JsonUnion V>
struct JsonReadAs<V> {
  static Result<V> read(const JsonValue& v) { return read_union<V>(v); }
};
template <NamedEnum E>
struct JsonReadAs<E> {
  static Result<E> read(const JsonValue& v) {
    constexpr auto names = json_vocabulary(E{});
    auto index = v.read_enum(names.names);
    if (!index) return fail(std::move(index.error()));
    return static_cast<E>(*index);
  }
};

// Any value the rules cover, read strictly.
template <class T>
Result<T> read_as(const JsonValue& v) {
  return JsonReadAs<T>::read(v);
}

// A stored file that holds one array of records. With `left_out`, a record that is whole JSON but
// not one of its kind is skipped and told there as "<what> <n> (<why>)" (read_each_readable).
template <class T>
Result<std::vector<T>> read_list_file(std::string_view text) {
  return read_json(text, [](const JsonValue& root) { return root.read_array<T>(read_as<T>); });
}
template <class T>
Result<std::vector<T>> read_list_file(std::string_view text, std::string_view what,
                                      std::vector<std::string>& left_out) {
  return read_json(text, [&](const JsonValue& root) {
    return root.read_each_readable<T>(what, read_as<T>, left_out);
  });
}

}  // namespace support
