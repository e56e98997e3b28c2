// The command dispatcher: the single entry through which every page call
// reaches its handler. Holds the handlers by name; answers each call exactly
// once.
//
// Threads: `dispatch` runs a synchronous command on the calling thread (the
// shell's serial executor) and answers before it returns; an asynchronous
// command is moved into a task on the runtime's blocking pool, which decodes
// and answers it there. A read (Run::Read) joins the read lane: tasks on the
// blocking pool, at most `concurrent_reads` at once, taking the reads in the
// order they came. The shell hands reads over from its serial executor, so a
// read starts after every command that came before it has ended, and a burst
// of them (a diff view asking for thousands of files) holds that thread only
// for the hand-over while the few git runs at a time leave the machine to
// the rest. Handlers are installed before the first dispatch and never change
// afterwards; the lane's queue has a lock of its own, held only to take or
// put a read.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "commands/invocation.h"

namespace support {
class Runtime;
}

namespace commands {

class Dispatcher {
 public:
  Dispatcher(Services& services, support::Runtime& runtime, RecordCheck records = {},
             size_t concurrent_reads = default_concurrent_reads());

  // Half the processors, at least two: reads are git runs, mostly processor time.
  static size_t default_concurrent_reads();

  // Installs the body of a command of the table (a programming error otherwise).
  void add(std::string_view name, Handler handler);
  bool has_handler(std::string_view name) const;

  // True when handled (the call is or will be answered); false, with the
  // call untouched, when no command has that name.
  bool dispatch(Call& call);

 private:
  void run(const CommandSpec& spec, const Handler& handler, Call call);
  void queue_read(std::function<void()> read);
  void run_next_read();

  Services& m_services;
  support::Runtime& m_runtime;
  RecordCheck m_records;
  std::map<std::string, Handler, std::less<>> m_handlers;
  const size_t m_concurrent_reads;

  std::mutex m_reads_mutex;                   // guards the two fields below
  std::deque<std::function<void()>> m_reads;  // waiting, oldest first
  size_t m_reading = 0;                       // lane tasks started and not yet ended
};

// "Command {} not found": the shell's answer to an unknown name.
std::string command_not_found(std::string_view name);

}  // namespace commands
