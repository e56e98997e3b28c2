// The keeper: what stands between the core and a child whose every descendant must end with it
// (SpawnOptions::end_descendants).
//
// A program can put its children out of reach of a process-group kill: a shell tool started in a
// session of its own survives the end of the agent that started it, the agent's own death, and
// the end of the core. The keeper closes that gap. It is this very executable, started again
// through /proc/self/exe with the arguments below, and it takes over before main() (a
// constructor of this library), so every program linking gk_support can be a keeper without a
// second executable. It:
//   - makes itself a child subreaper, so every process the child leaves behind, in whatever
//     session or group, is adopted by the keeper rather than by init;
//   - starts the child (the given program, arguments and the environment it was given) and
//     reports a failed exec back through the spawn's status pipe;
//   - reaps what it adopted while the child runs;
//   - when the child ends, or on SIGTERM (what Child::kill() sends it, and its death signal when
//     the core's spawning thread or the whole core goes), kills the child and every remaining
//     descendant and waits until none is left;
//   - then exits with the child's own status (its exit code, or the signal that ended it).
// It leaves the child's working folder at once, so that only the child's own tree stays there.
// Killed outright (SIGKILL), a keeper ends nothing: what it kept then comes to the core, which
// finds it by the mark the child's environment carries (orphans.h).
#pragma once

#include <string>
#include <vector>

namespace support::detail {

// The second argument of a keeper's command line, after which come the status pipe's
// descriptor, the program's path, and the child's own argv.
inline constexpr const char* kKeeperFlag = "--grovekeep-keeper";

// The keeper's argv for a child: program path as found on PATH, the child's argv (argv[0]
// first), and the descriptor the keeper writes an exec failure's errno to.
std::vector<std::string> keeper_arguments(const std::string& program_path,
                                          const std::vector<std::string>& child_argv,
                                          int status_fd);

}  // namespace support::detail
