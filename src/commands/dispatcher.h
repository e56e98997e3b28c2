// The command dispatcher: the single entry through which every page call
// reaches its handler, the core's commands and the shell's operations alike.
// Holds the bodies by name, only for commands of the table; decodes each
// call's arguments by its declaration (command_list.h) into the struct its
// body takes, and answers it exactly once.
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
#include <type_traits>
#include <utility>

#include "commands/command_list.h"
#include "commands/invocation.h"

namespace support {
class Runtime;
}

namespace commands {

class Dispatcher {
 public:
  Dispatcher(Services& services, support::Runtime& runtime,
             size_t concurrent_reads = default_concurrent_reads());

  // Half the processors, at least two: reads are git runs, mostly processor time.
  static size_t default_concurrent_reads();

  // Installs the body of the declared command C, `body(invocation, args)` with the call's
  // arguments decoded as C, answered with what it returns. Only a command of the table compiles.
  template <class C, class Body>
  requires std::is_invocable_r_v<support::Result<support::Json>, Body&, Invocation&, const C&> void
  add(Body body) {
    add_replying<C>([body = std::move(body)](Invocation& in, const C& args, Reply reply) {
      reply(body(in, args));
    });
  }

  // Installs a body that answers the call itself, `body(invocation, args, reply)`: at once, later
  // (once the user has chosen a folder) or never (a restart that works replaces the process and
  // the page's connection with it). The invocation and the arguments are only valid while the
  // body runs; the reply may be kept.
  template <class C, class Body>
  requires std::is_invocable_v<Body&, Invocation&, const C&, Reply>
  void add_replying(Body body) {
    static_assert(kListed<C>, "a command outside the table can never be reached");
    install(kRow<C>.name,
            [body = std::move(body)](Invocation& in, const Payload& payload, Reply reply) {
              auto args = decode_args<C>(payload);
              if (!args) return reply(support::fail(std::move(args.error())));
              if (!kRow<C>.service_first) {
                if (auto ok = check_services(in.row(), in.services()); !ok)
                  return reply(support::fail(std::move(ok.error())));
              }
              body(in, std::as_const(*args), std::move(reply));
            });
  }

  bool has_handler(std::string_view name) const;

  // True when handled (the call is or will be answered); false, with the
  // call untouched, when no command has that name.
  bool dispatch(Call& call);

 private:
  // A body with its decoding: decodes the payload, checks the services it takes after its
  // arguments, then runs the body.
  using Entry = std::function<void(Invocation&, const Payload&, Reply)>;

  void install(std::string_view name, Entry entry);
  void run(const CommandSpec& spec, const Entry& entry, Call call);
  void queue_read(std::function<void()> read);
  void run_next_read();

  Services& m_services;
  support::Runtime& m_runtime;
  std::map<std::string, Entry, std::less<>> m_handlers;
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
