// The command dispatcher: the single entry through which every page call
// reaches its handler, the core's commands and the shell's operations alike.
// Holds the handlers by name, only for names of the table; decodes each
// call's arguments by its row and answers it exactly once.
//
// Threads: `dispatch` runs a synchronous command on the calling thread (the
// shell's serial executor) and answers before it returns; a direct one
// (Run::Direct) runs on the calling thread too, which for it is the page's
// connection, and answers when its body says; an asynchronous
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

// A body that answers its call itself: at once, later (once the user has chosen a folder) or
// never (a restart that works replaces the process and the page's connection with it). The
// invocation is only valid while the body runs; the reply may be kept.
using ReplyingHandler = std::function<void(Invocation&, Reply)>;

class Dispatcher {
 public:
  Dispatcher(Services& services, support::Runtime& runtime, RecordCheck records = {},
             size_t concurrent_reads = default_concurrent_reads());

  // Half the processors, at least two: reads are git runs, mostly processor time.
  static size_t default_concurrent_reads();

  // Installs the body of a row of the table. A name outside the table is a
  // programming error and installs nothing: it can never be reached.
  void add(std::string_view name, Handler handler);
  // Installs a body that answers the call itself (ReplyingHandler).
  void add_replying(std::string_view name, ReplyingHandler handler);
  bool has_handler(std::string_view name) const;

  // True when handled (the call is or will be answered); false, with the
  // call untouched, when no command has that name.
  bool dispatch(Call& call);

 private:
  void run(const CommandSpec& spec, const ReplyingHandler& handler, Call call);
  void queue_read(std::function<void()> read);
  void run_next_read();

  Services& m_services;
  support::Runtime& m_runtime;
  RecordCheck m_records;
  std::map<std::string, ReplyingHandler, std::less<>> m_handlers;
  const size_t m_concurrent_reads;

  std::mutex m_reads_mutex;                   // guards the two fields below
  std::deque<std::function<void()>> m_reads;  // waiting, oldest first
  size_t m_reading = 0;                       // lane tasks started and not yet ended
};

// "Command {} not found": the shell's answer to an unknown name.
std::string command_not_found(std::string_view name);
// The answer to any name the table does not grant: in the shell's reserved names "shell operation
// {} is not allowed", else command_not_found.
std::string not_in_table(std::string_view name);

}  // namespace commands
