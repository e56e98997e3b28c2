#include "commands/invocation.h"

#include <fmt/format.h>

#include <cassert>

#include "project/records.h"
#include "support/json/reader.h"
#include "support/json/record.h"

namespace commands {
namespace {

const support::Json kNull;

// The value under `key`, or null when the payload has no such key.
const support::Json& lookup(const support::Json& args, std::string_view key) {
  if (!args.is_object()) return kNull;
  auto it = args.find(key);
  return it == args.end() ? kNull : *it;
}

bool present(const support::Json& args, std::string_view key) {
  return args.is_object() && args.contains(key);
}

// Reads one value with the reader's rules, so the reasons are the JSON
// reader's own ("invalid type: string \"true\", expected a boolean").
template <class T>
support::Result<T> read_as(const support::Json& value) {
  support::JsonTree tree(value);
  return support::JsonReadAs<T>::read(tree.root());
}

// A record's fields that become paths, after the record's own check.
support::Status check_path_fields(const ArgSpec& arg, const support::Json& value) {
  if (!value.is_object()) return {};
  for (std::string_view field : arg.path_fields) {
    auto it = value.find(field);
    if (it != value.end() && it->is_string() && !PathArg::from(it->get<std::string>()))
      return support::fail(fmt::format("a NUL character is not allowed in `{}`", field));
  }
  return {};
}

// Checked after the value's own kind, so a NUL is only ever reported in a text.
support::Status check_path(const support::Json& value) {
  if (!value.is_string()) return {};
  auto path = PathArg::from(value.get<std::string>());
  if (!path) return support::fail(std::move(path.error()));
  return {};
}

bool is_required(ArgKind kind) {
  return kind == ArgKind::Text || kind == ArgKind::Path || kind == ArgKind::Integer ||
         kind == ArgKind::Boolean || kind == ArgKind::ProjectUpdate || kind == ArgKind::AutofixMode;
}

// The value's own reason for a present (or optional) argument.
support::Status check_kind(const ArgSpec& arg, const support::Json& args,
                           const RecordCheck& records) {
  const support::Json& value = lookup(args, arg.key);
  auto to_status = [](auto result) -> support::Status {
    if (!result) return support::fail(std::move(result.error()));
    return {};
  };
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::Path:
      return to_status(read_as<std::string>(value));
    case ArgKind::OptionalText:
    case ArgKind::OptionalPath:
      return to_status(read_as<std::optional<std::string>>(value));
    case ArgKind::Integer:
      return to_status(read_as<int64_t>(value));
    case ArgKind::Boolean:
      return to_status(read_as<bool>(value));
    case ArgKind::OptionalJson:
      return {};
    case ArgKind::AutofixMode: {
      // A text choice is a string; the reader's enum rules would also take the map form
      // {"auto": null}, which no caller means.
      support::JsonTree tree(value);
      if (!value.is_string()) return support::fail(tree.root().invalid_type("a string"));
      return to_status(support::read_as<project::AutofixMode>(tree.root()));
    }
    case ArgKind::Attachments:
      if (value.is_null()) return {};
      [[fallthrough]];
    case ArgKind::ProjectUpdate:
      if (!records) return {};
      return records(arg.kind, value);
  }
  return {};
}

support::Status check_one(const ArgSpec& arg, const support::Json& args,
                          const RecordCheck& records) {
  if (auto ok = check_kind(arg, args, records); !ok) return ok;
  const support::Json& value = lookup(args, arg.key);
  if (arg.kind == ArgKind::Path || arg.kind == ArgKind::OptionalPath) return check_path(value);
  return check_path_fields(arg, value);
}

}  // namespace

bool Services::has(Service service) const {
  switch (service) {
    case Service::Registry:
      return registry != nullptr;
    case Service::Servers:
      return servers != nullptr;
    case Service::Watcher:
      return watcher != nullptr;
    case Service::Telemetry:
      return telemetry != nullptr;
    case Service::Chat:
      return chat != nullptr;
    case Service::Github:
      return github != nullptr;
    case Service::Supervisor:
      return supervisor != nullptr;
  }
  return false;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

support::Status check_args(const CommandSpec& spec, const Payload& payload,
                           const RecordCheck& records) {
  if (spec.args.empty()) return {};
  if (std::holds_alternative<RawBytes>(payload)) {
    const std::string_view key = spec.args.front().key;
    return support::fail(invalid_args(
        key, spec.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    spec.name, key)));
  }
  const support::Json& args = std::get<support::Json>(payload);
  for (const ArgSpec& arg : spec.args) {
    std::string why;
    if (is_required(arg.kind) && !present(args, arg.key)) {
      why = missing_key(spec.name, arg.key);
    } else if (support::Status ok = check_one(arg, args, records); !ok) {
      why = std::move(ok.error().text);
    } else {
      continue;
    }
    // The value itself is never quoted back beyond what the reader names:
    // payloads can carry tokens.
    return support::fail(
        invalid_args(arg.key, spec.name, arg.refusal.empty() ? why : std::string(arg.refusal)));
  }
  return {};
}

support::Status check_services(const CommandSpec& spec, const Services& services) {
  for (Service s : spec.services)
    if (!services.has(s))
      return support::fail(fmt::format("service `{}` is not available for command `{}`",
                                       service_name(s), spec.name));
  return {};
}

ArgKind Invocation::kind_of(std::string_view key) const {
  for (const ArgSpec& arg : m_spec.args)
    if (arg.key == key) return arg.kind;
  assert(false && "no such argument in the command's row");
  return ArgKind::OptionalJson;
}

std::string Invocation::text(std::string_view key) const {
  assert(kind_of(key) == ArgKind::Text);
  const support::Json& v = lookup(m_args, key);
  assert(v.is_string());
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Invocation::optional_text(std::string_view key) const {
  assert(kind_of(key) == ArgKind::OptionalText);
  const support::Json& v = lookup(m_args, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// The check of the call made each of these once already; made again here, it cannot fail.
PathArg Invocation::path(std::string_view key) const {
  assert(kind_of(key) == ArgKind::Path);
  const support::Json& v = lookup(m_args, key);
  auto path = PathArg::from(v.is_string() ? v.get<std::string>() : std::string());
  assert(path.has_value());
  return path ? std::move(*path) : *PathArg::from(std::string());
}

std::optional<PathArg> Invocation::optional_path(std::string_view key) const {
  assert(kind_of(key) == ArgKind::OptionalPath);
  const support::Json& v = lookup(m_args, key);
  if (!v.is_string()) return std::nullopt;
  auto path = PathArg::from(v.get<std::string>());
  assert(path.has_value());
  if (!path) return std::nullopt;
  return std::move(*path);
}

int64_t Invocation::integer(std::string_view key) const {
  const support::Json& v = lookup(m_args, key);
  return v.is_number_integer() ? v.get<int64_t>() : 0;
}

bool Invocation::boolean(std::string_view key) const {
  const support::Json& v = lookup(m_args, key);
  return v.is_boolean() && v.get<bool>();
}

std::optional<support::Json> Invocation::optional_json(std::string_view key) const {
  const support::Json& v = lookup(m_args, key);
  if (v.is_null()) return std::nullopt;
  return v;
}

const support::Json& Invocation::raw(std::string_view key) const { return lookup(m_args, key); }

}  // namespace commands
