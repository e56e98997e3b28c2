// The readers of each argument kind, with the JSON reader's rules, so the reasons are the
// reader's own ("invalid type: string \"true\", expected a boolean").
#include <fmt/format.h>

#include "commands/declaration.h"
#include "project/registry_json.h"
#include "support/json/reader.h"
#include "support/json/record.h"

namespace commands {
namespace {

// The tree is built for this one read and is gone on return, so a T read here has to own its data
// and not point into the tree.
template <class T>
support::Result<T> read_as(const support::Json& value) {
  support::JsonTree tree(value);
  return support::JsonReadAs<T>::read(tree.root());
}

// Writes to out only after the read has succeeded, so a refused value leaves the caller's field as
// it was.
template <class T>
support::Status read_into(const support::Json& value, T& out) {
  auto read = read_as<T>(value);
  if (!read) return support::fail(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// Read as a text first, so a NUL is only ever reported in a text.
template <class Tag>
support::Status read_nul_free(const support::Json& value, NulFreeText<Tag>& out) {
  std::string text;
  if (auto ok = read_into(value, text); !ok) return ok;
  auto checked = NulFreeText<Tag>::from(std::move(text));
  if (!checked) return support::fail(std::move(checked.error()));
  out = std::move(*checked);
  return {};
}

}  // namespace

// Takes the key before the command, the reverse of missing_key. All the parameters are string
// views, so a swapped call would still compile and only the message would be wrong.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// For example, "chat_open" and "workspaceId" give "command chat_open missing required key
// workspaceId".
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

support::Status decode_arg(const support::Json& value, std::string& out) {
  return read_into(value, out);
}

support::Status decode_arg(const support::Json& value, MessageArg& out) {
  return read_nul_free(value, out);
}

support::Status decode_arg(const support::Json& value, std::optional<std::string>& out) {
  return read_into(value, out);
}

support::Status decode_arg(const support::Json& value, PathArg& out) {
  return read_nul_free(value, out);
}

// Null returns early and leaves out untouched, which is empty in a fresh struct. A text then takes
// the same NUL check as a required path.
support::Status decode_arg(const support::Json& value, std::optional<PathArg>& out) {
  std::optional<std::string> text;
  if (auto ok = read_into(value, text); !ok) return ok;
  if (!text) return {};
  auto path = PathArg::from(std::move(*text));
  if (!path) return support::fail(std::move(path.error()));
  out = std::move(*path);
  return {};
}

support::Status decode_arg(const support::Json& value, int64_t& out) {
  return read_into(value, out);
}

support::Status decode_arg(const support::Json& value, bool& out) { return read_into(value, out); }

support::Status decode_arg(const support::Json& value, std::optional<support::Json>& out) {
  if (!value.is_null()) out = value;
  return {};
}

// Null counts as no attachments. Items are appended in order without clearing out first, so out
// should come in empty; a bad item ends the loop with the earlier ones already added.
support::Status decode_arg(const support::Json& value, std::vector<chat::model::Attachment>& out) {
  if (value.is_null()) return {};
  if (!value.is_array()) {
    support::JsonTree tree(value);
    return support::fail(tree.root().invalid_type("a sequence"));
  }
  for (const support::Json& item : value) {
    auto attachment = chat::model::attachment_from_json(item);
    if (!attachment) return support::fail(std::move(attachment.error()));
    out.push_back(std::move(*attachment));
  }
  return {};
}

support::Status decode_arg(const support::Json& value, project::ProjectUpdate& out) {
  auto update = project::decode_project_update(value);
  if (!update) return support::fail(std::move(update.error()));
  out = std::move(*update);
  return {};
}

support::Status decode_arg(const support::Json& value, project::AutofixMode& out) {
  // A text choice is a string; the reader's enum rules would also take the map form
  // {"auto": null}, which no caller means.
  support::JsonTree tree(value);
  if (!value.is_string()) return support::fail(tree.root().invalid_type("a string"));
  auto mode = support::read_as<project::AutofixMode>(tree.root());
  if (!mode) return support::fail(std::move(mode.error()));
  out = *mode;
  return {};
}

// A value that is no object, a missing field and a field of another type all pass, since wrong
// types are the decoder's to refuse. It looks only at the top level of value.
support::Status check_path_fields(std::span<const std::string_view> fields,
                                  const support::Json& value) {
  if (!value.is_object()) return {};
  for (std::string_view field : fields) {
    auto it = value.find(field);
    if (it != value.end() && it->is_string() && !refuse_nul(it->get<std::string>()))
      return support::fail(fmt::format("a NUL character is not allowed in `{}`", field));
  }
  return {};
}

namespace declaration_detail {

// Returns a reference into args, or to a static null that outlives the call, so args must stay
// alive while the result is used. A missing key and an explicit null look the same here; present
// tells them apart.
const support::Json& lookup(const support::Json& args, std::string_view key) {
  static const support::Json kNull;
  if (!args.is_object()) return kNull;
  auto it = args.find(key);
  return it == args.end() ? kNull : *it;
}

// An explicit null counts as present: {"reason": null} gives true for "reason", and {} gives
// false.
bool present(const support::Json& args, std::string_view key) {
  return args.is_object() && args.contains(key);
}

// Blames the row's first argument, so the row must have at least one: front() of an empty list is
// undefined.
std::string raw_bytes_refusal(const CommandSpec& row) {
  const std::string_view key = row.args.front().key;
  return invalid_args(
      key, row.name,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                  row.name, key));
}

}  // namespace declaration_detail
}  // namespace commands
