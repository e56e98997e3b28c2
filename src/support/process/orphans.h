// The core as the last keeper of what its children leave behind.
//
// A child that must end with everything it starts runs under a keeper (keeper.h), which adopts
// and ends whatever the child leaves. The keeper itself can be killed outright (SIGKILL), and then
// what it was keeping (an agent's tool shell in a session of its own, and that shell's children)
// would be adopted by init and run on after the app quits. So the core is a child subreaper too:
// such orphans come to the core instead, and the core ends them.
//
// The core must tell them from orphans it lets run on purpose: a program the opener started (an
// editor that forks into the background), git's background maintenance, a daemon the login shell
// started. A keeper therefore marks the tree it keeps: the child's environment carries
// GROVEKEEP_KEPT_BY naming this core (its pid and start time, so a core started by an agent of
// another core tells its own keepers' trees from the outer one's). Every child the core starts,
// kept or not, carries GROVEKEEP_STARTED_BY, naming this core the same way. An adopted process with the
// kept mark is ended with all below it; one with only the started mark is left running and
// reaped once it ends, so none lingers as a zombie. Anything else the core finds among its
// children is left alone, neither signalled nor reaped: a child a library started (its exit
// status is that library's to collect), or what such a child left behind. So is any process in
// the core's own process group (the window's web processes), and a process that ended before a
// sweep saw it alive, when its mark can no longer be read. Children the core started itself are
// never touched here: process.cpp notes each one from its start until it reaps it.
//
// A process is signalled and reaped only through a pidfd opened when it was found: a number
// read from /proc may be reused by the time it is acted on, and then belong to a stranger.
//
// The subreaper is an attribute of the whole process, so this state is process-wide, as the
// keeper's is. The sweep runs on one named plain thread ("gk-orphans"), owned by the OrphanSweep
// that adopt_orphans returns: once a second, and every few milliseconds for a while after a
// keeper ended, when its orphans arrive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <shared_mutex>
#include <string>
#include <thread>

namespace support {

// The sweep's thread: dropping it stops the sweep and joins the thread (the core stays a
// subreaper, and end_orphans still works). Empty when the sweep did not start.
class OrphanSweep {
 public:
  OrphanSweep() = default;
  OrphanSweep(OrphanSweep&&) noexcept = default;
  OrphanSweep& operator=(OrphanSweep&&) noexcept = default;

 private:
  friend OrphanSweep adopt_orphans();
  std::jthread m_thread;
};

// Makes the core a child subreaper and starts the sweep, which runs until the returned owner
// goes. Called once at start, before the core starts anything; calls while a sweep runs do
// nothing (and return an empty owner).
[[nodiscard]] OrphanSweep adopt_orphans();

// Ends every marked orphan now, and what they started meanwhile, until none is left or `limit`
// passed. For the exit work: the keepers still running end their own trees when the core goes.
void end_orphans(std::chrono::milliseconds limit = std::chrono::seconds(5));

namespace detail {

// Held shared by a start from before its clone until note_started, so that a sweep (which holds
// it exclusively for a moment, after it listed the core's children) never takes a child just
// started for an orphan.
std::shared_lock<std::shared_mutex> hold_start();
void note_started(pid_t pid);
// After the child was reaped, never before: a sweep must not reap it first.
void note_reaped(pid_t pid);
// A keeper ended: its orphans may be arriving.
void keeper_ended();
// "GROVEKEEP_KEPT_BY=<this core>", for a keeper's environment.
const std::string& kept_mark();
// "GROVEKEEP_STARTED_BY=<this core>", for every child's environment.
const std::string& started_mark();

}  // namespace detail
}  // namespace support
