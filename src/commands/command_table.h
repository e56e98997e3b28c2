// The command table: every operation the page can call, with its arguments in decoding order,
// the services it takes, how it runs and what it answers. Its rows are the core's commands and
// the shell's own operations (the window, the desktop and the updater, named "shell:..."), each
// made from the command's one declaration (command_list.h). It is the grant: the dispatcher
// decodes and runs only what a row names, so a name that is not in it is never reached. The
// page's calls are checked against its listing (tests/page/command_table_json.cpp).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace commands {

enum class ArgKind {
  Text,          // a string kept as data (a chat text, a name, a title, a file's content, a
                 // commit message); the key must be present
  OptionalText,  // such a string, null or absent
  // A string that becomes a file path, a git argument or a command line; the key must be
  // present. A NUL in it is refused, and the body reads it as a `PathArg` (path_arg.h).
  Path,
  OptionalPath,   // such a string, null or absent
  Integer,        // a JSON integer within the signed 64-bit range
  Boolean,        // true or false
  OptionalJson,   // any value, null or absent; passed on unread
  Attachments,    // an array of attachments, null or absent
  ProjectUpdate,  // an object read as a project update
  AutofixMode,    // "off", "auto" or "super"
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // For a record: its fields that become paths or git arguments, whose texts are refused with a
  // NUL as a `Path` is.
  std::span<const std::string_view> path_fields = {};
  // When set, the reason of every refusal of this argument, absent or of the wrong type alike, in
  // place of the reader's own: the shell's operations have always been answered so.
  std::string_view refusal = {};
};

enum class Service { Registry, Servers, Watcher, Telemetry, Chat, Github, Supervisor };

// The parameter name under which a service is known ("registry", ...).
std::string_view service_name(Service service);

enum class Run {
  Sync,   // on the delivering thread, answered before dispatch returns
  Async,  // as a task of its own on the runtime
  // A view's read of a workspace's files and git state: as a task on the runtime, a few at once
  // (the dispatcher's read lane), so that a burst of them holds neither the delivering thread nor
  // the machine. Read-only, so nothing else waits for it.
  Read,
  // On the delivering thread at once, never in turn behind the commands that must not overlap:
  // the shell's operations on the window and the desktop, which answer at once or hand the answer
  // to the window (a folder picker stays open while commands go on), and the shell's restart.
  Direct,
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  std::span<const Service> services;
  Run run = Run::Sync;
  // The usage-event commands take their service before their arguments.
  bool service_first = false;
  // The answer as the page reads it, in the names of its records (web/src/core/types.ts):
  // "ProjectView", "string | null", "AccountView[]".
  std::string_view answer;
};

// The names of the shell's own operations begin with this; no command's does.
inline constexpr std::string_view kShellPrefix = "shell:";

inline bool is_shell_operation(const CommandSpec& row) {
  return row.name.starts_with(kShellPrefix);
}

// Every row, the commands and the shell's operations, sorted by name.
std::span<const CommandSpec> command_table();

// The row of a name, by exact comparison; null for a name the table does not grant.
const CommandSpec* find_command(std::string_view name);

}  // namespace commands
