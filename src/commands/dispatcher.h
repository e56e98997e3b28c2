// The command dispatcher: the single entry through which every page call
// reaches its handler. Holds the handlers by name; answers each call exactly
// once.
//
// Threads: `dispatch` runs a synchronous command on the calling thread (the
// shell's serial executor) and answers before it returns; an asynchronous
// command is moved into a task on the runtime's blocking pool, which decodes
// and answers it there. Handlers are installed before the first dispatch and
// never change afterwards, so dispatch takes no lock.
#pragma once

#include <map>
#include <string>

#include "commands/invocation.h"

namespace support {
class Runtime;
}

namespace commands {

class Dispatcher {
 public:
  Dispatcher(Services& services, support::Runtime& runtime, RecordCheck records = {});

  // Installs the body of a command of the table (a programming error otherwise).
  void add(std::string_view name, Handler handler);
  bool has_handler(std::string_view name) const;

  // True when handled (the call is or will be answered); false, with the
  // call untouched, when no command has that name.
  bool dispatch(Call& call);

 private:
  void run(const CommandSpec& spec, const Handler& handler, Call call);

  Services& m_services;
  support::Runtime& m_runtime;
  RecordCheck m_records;
  std::map<std::string, Handler, std::less<>> m_handlers;
};

// "Command {} not found": the shell's answer to an unknown name.
std::string command_not_found(std::string_view name);

}  // namespace commands
