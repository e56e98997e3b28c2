// One command call as the dispatcher hands it to a handler: the decoded
// arguments, the services the shell holds, and the reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "commands/command_table.h"
#include "commands/path_arg.h"
#include "support/json/json.h"
#include "support/result.h"

namespace project {
class Registry;
}
namespace server {
class ServerManager;
}
namespace watcher {
class WatchControl;
}
namespace telemetry {
class Telemetry;
}
namespace chat::manager {
class ChatManager;
}
namespace github {
class GithubManager;
}
namespace supervisor {
class SupervisorControl;
}

namespace commands {

// The long-lived services, as the start sequence registered them; a service
// not (yet) registered is null and the commands that need it are refused.
struct Services {
  project::Registry* registry = nullptr;
  server::ServerManager* servers = nullptr;
  watcher::WatchControl* watcher = nullptr;
  telemetry::Telemetry* telemetry = nullptr;
  chat::manager::ChatManager* chat = nullptr;
  github::GithubManager* github = nullptr;
  const supervisor::SupervisorControl* supervisor = nullptr;

  bool has(Service service) const;
};

// The page's payload: a JSON value (normally an object) or raw bytes.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<support::Json, RawBytes>;

// Answers the page's pending call; called exactly once per call.
using Reply = std::function<void(support::Result<support::Json>)>;

struct Call {
  std::string name;
  Payload payload;
  Reply reply;
  // Opaque handle of the window the call came from (open_devtools).
  std::function<void()> open_devtools;
};

// What a handler sees once the dispatcher has checked every argument and
// service of the command's row. The getters read keys the row names; their
// values have been validated, so they do not fail.
class Invocation {
 public:
  Invocation(const CommandSpec& spec, const support::Json& args, Services& services)
      : m_spec(spec), m_args(args), m_services(services) {}

  std::string_view name() const { return m_spec.name; }
  Services& services() { return m_services; }

  // A `Text` or `OptionalText` argument, kept as the page sent it.
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  // A `Path` or `OptionalPath` argument: the only way a body gets one.
  PathArg path(std::string_view key) const;
  std::optional<PathArg> optional_path(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // The value unchanged; none for absent or null.
  std::optional<support::Json> optional_json(std::string_view key) const;
  // A record argument (attachments, project update, autofix mode): the raw
  // value for the handler's own reader; null when absent.
  const support::Json& raw(std::string_view key) const;

  // The calling window's devtools, when the shell has them.
  std::function<void()> open_devtools;

 private:
  ArgKind kind_of(std::string_view key) const;

  const CommandSpec& m_spec;
  const support::Json& m_args;
  Services& m_services;
};

using Handler = std::function<support::Result<support::Json>(Invocation&)>;

// Reads a record argument for its check; the handler reads it again.
using RecordCheck = std::function<support::Status(ArgKind, const support::Json&)>;

// The reason texts of argument decoding, composed as the page reads them.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

// Checks the arguments of `spec` in table order against `payload`; the first
// failure is the call's rejection text.
support::Status check_args(const CommandSpec& spec, const Payload& payload,
                           const RecordCheck& records);
// Checks the services of `spec` in table order.
support::Status check_services(const CommandSpec& spec, const Services& services);

}  // namespace commands
