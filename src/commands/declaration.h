// How a command is declared once: a struct of its arguments, and beside it, in the same namespace,
// the list that names the command, its answer, how it runs, its services and, in decoding order,
// each argument's key and member. The member's type is the argument's kind, so the table row
// (command_table.h), the decoder the dispatcher runs before the body, and the body's signature all
// come from this one list:
//
//   struct ReadFile {
//     std::string workspace_id;
//     PathArg file;
//   };
//   constexpr auto declaration(std::type_identity<ReadFile>) {
//     return command<ReadFile>("read_file", "FileContent", Run::Read, {S::Registry})
//         .arg("workspaceId", &ReadFile::workspace_id)
//         .arg("file", &ReadFile::file);
//   }
//
// The body then reads `args.file`, decoded and checked; an argument the list lacks is no member,
// so reading it does not compile.
//
// The types and their kinds: std::string Text (MessageArg too, which refuses a NUL),
// std::optional<std::string> OptionalText, PathArg Path, std::optional<PathArg> OptionalPath,
// int64_t Integer, bool Boolean, std::optional<Json> OptionalJson, a vector of attachments
// Attachments, project::ProjectUpdate and project::AutofixMode their own.
//
// Decoding follows the table's rules (command_table.h, invocation.h): the arguments in list
// order, the first that fails rejects the call with "invalid args `{key}` for command `{name}`:
// {reason}". Pure and header-only apart from the readers of each kind (arguments.cpp); any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "chat/model.h"
#include "commands/command_table.h"
#include "commands/path_arg.h"
#include "project/records.h"
#include "support/json/json.h"
#include "support/result.h"

namespace commands {

// The page's payload: a JSON value (normally an object) or raw bytes.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<support::Json, RawBytes>;

// The reason texts of argument decoding, composed as the page reads them.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

// The readers of each kind: the value's own reason when it cannot be the argument (the JSON
// reader's "invalid type: null, expected a string", a NUL refused), else the value. `value` is
// null for an absent key.
support::Status decode_arg(const support::Json& value, std::string& out);
support::Status decode_arg(const support::Json& value, MessageArg& out);
support::Status decode_arg(const support::Json& value, std::optional<std::string>& out);
support::Status decode_arg(const support::Json& value, PathArg& out);
support::Status decode_arg(const support::Json& value, std::optional<PathArg>& out);
support::Status decode_arg(const support::Json& value, int64_t& out);
support::Status decode_arg(const support::Json& value, bool& out);
support::Status decode_arg(const support::Json& value, std::optional<support::Json>& out);
support::Status decode_arg(const support::Json& value, std::vector<chat::model::Attachment>& out);
support::Status decode_arg(const support::Json& value, project::ProjectUpdate& out);
support::Status decode_arg(const support::Json& value, project::AutofixMode& out);

// A record's fields that become paths or git arguments, whose texts are refused with a NUL as a
// `Path` is: "a NUL character is not allowed in `{field}`".
support::Status check_path_fields(std::span<const std::string_view> fields,
                                  const support::Json& value);

template <class M>
constexpr ArgKind kind_of() {
  using K = ArgKind;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, MessageArg>) {
    return K::Text;
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return K::OptionalText;
  } else if constexpr (std::is_same_v<M, PathArg>) {
    return K::Path;
  } else if constexpr (std::is_same_v<M, std::optional<PathArg>>) {
    return K::OptionalPath;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return K::Integer;
  } else if constexpr (std::is_same_v<M, bool>) {
    return K::Boolean;
  } else if constexpr (std::is_same_v<M, std::optional<support::Json>>) {
    return K::OptionalJson;
  } else if constexpr (std::is_same_v<M, std::vector<chat::model::Attachment>>) {
    return K::Attachments;
  } else if constexpr (std::is_same_v<M, project::ProjectUpdate>) {
    return K::ProjectUpdate;
  } else {
    static_assert(std::is_same_v<M, project::AutofixMode>, "no argument kind has this type");
    return K::AutofixMode;
  }
}

// What an argument's key must be: present for every kind that is not optional.
constexpr bool is_required(ArgKind kind) {
  return kind == ArgKind::Text || kind == ArgKind::Path || kind == ArgKind::Integer ||
         kind == ArgKind::Boolean || kind == ArgKind::ProjectUpdate || kind == ArgKind::AutofixMode;
}

struct ArgOptions {
  std::span<const std::string_view> path_fields = {};  // ArgSpec::path_fields
  std::string_view refusal = {};                       // ArgSpec::refusal
};

template <class C, class M>
struct Arg {
  std::string_view key;
  M C::*member;
  ArgOptions options;

  constexpr ArgSpec spec() const {
    return {.key = key,
            .kind = kind_of<M>(),
            .path_fields = options.path_fields,
            .refusal = options.refusal};
  }
};

// The most services a command takes.
inline constexpr size_t kMostServices = 5;

// A command's declaration, built by command<C>(...) and a chain of arg() calls.
template <class C, class... Args>
struct Declaration {
  std::string_view name;
  std::string_view answer;
  Run run = Run::Sync;
  std::array<Service, kMostServices> services{};
  size_t service_count = 0;
  bool services_first = false;
  std::tuple<Args...> args;

  template <class M>
  constexpr Declaration<C, Args..., Arg<C, M>> arg(std::string_view key, M C::*member,
                                                   ArgOptions options = {}) const {
    return {name,
            answer,
            run,
            services,
            service_count,
            services_first,
            std::tuple_cat(args, std::tuple<Arg<C, M>>(Arg<C, M>{key, member, options}))};
  }
  // The usage-event commands take their service before their arguments.
  constexpr Declaration service_first() const {
    Declaration copy = *this;
    copy.services_first = true;
    return copy;
  }
};

template <class C>
constexpr Declaration<C> command(std::string_view name, std::string_view answer,
                                 Run run = Run::Sync,
                                 std::initializer_list<Service> services = {}) {
  Declaration<C> out{.name = name, .answer = answer, .run = run};
  for (Service s : services) out.services[out.service_count++] = s;
  return out;
}

template <class C>
concept Command = requires {
  declaration(std::type_identity<C>{});
};

// Each declaration and its row, made once, at compile time.
template <Command C>
inline constexpr auto kDeclaration = declaration(std::type_identity<C>{});

template <Command C>
inline constexpr auto kArgSpecs = std::apply(
    [](const auto&... arg) { return std::array<ArgSpec, sizeof...(arg)>{arg.spec()...}; },
    kDeclaration<C>.args);

template <Command C>
inline constexpr CommandSpec kRow = {
    .name = kDeclaration<C>.name,
    .args = kArgSpecs<C>,
    .services =
        std::span<const Service>(kDeclaration<C>.services.data(), kDeclaration<C>.service_count),
    .run = kDeclaration<C>.run,
    .service_first = kDeclaration<C>.services_first,
    .answer = kDeclaration<C>.answer,
};

namespace declaration_detail {

const support::Json& lookup(const support::Json& args, std::string_view key);
bool present(const support::Json& args, std::string_view key);
// The rejection of a call with arguments whose payload came as raw bytes.
std::string raw_bytes_refusal(const CommandSpec& row);

template <class C, class M>
support::Status decode_one(const support::Json& args, const Arg<C, M>& arg, C& out) {
  std::string why;
  const support::Json& value = lookup(args, arg.key);
  if (is_required(kind_of<M>()) && !present(args, arg.key)) {
    why = missing_key(kRow<C>.name, arg.key);
  } else if (support::Status ok = decode_arg(value, out.*arg.member); !ok) {
    why = std::move(ok.error().text);
  } else if (support::Status ok = check_path_fields(arg.options.path_fields, value); !ok) {
    why = std::move(ok.error().text);
  } else {
    return {};
  }
  // The value itself is never quoted back beyond what the reader names: payloads can carry
  // tokens.
  const std::string_view reason =
      arg.options.refusal.empty() ? std::string_view(why) : arg.options.refusal;
  return support::fail(invalid_args(arg.key, kRow<C>.name, reason));
}

}  // namespace declaration_detail

// The call's arguments decoded by the declaration of C; the first failure is the call's
// rejection text. A command without arguments never reads the payload.
template <Command C>
support::Result<C> decode_args(const Payload& payload) {
  C out{};
  if constexpr (std::tuple_size_v < decltype(kDeclaration<C>.args) >> 0) {
    if (std::holds_alternative<RawBytes>(payload))
      return support::fail(declaration_detail::raw_bytes_refusal(kRow<C>));
    const support::Json& args = std::get<support::Json>(payload);
    // In list order, none after the first that fails.
    support::Status ok;
    std::apply(
        [&](const auto&... arg) {
          (void)(... && (ok = declaration_detail::decode_one(args, arg, out)).has_value());
        },
        kDeclaration<C>.args);
    if (!ok) return support::fail(std::move(ok.error()));
  }
  return out;
}

}  // namespace commands
