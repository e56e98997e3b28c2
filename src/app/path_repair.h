// Rebuilds the process PATH once at start-up, before any other thread
// exists: what the process has, then what the user's login shell would
// have, then the usual per-user tool folders, without empty or repeated
// entries. Every later child process and executable lookup sees the result.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace path {

// How long start-up waits for the login shell; a shell whose start-up files
// take longer is killed and counted as failed.
inline constexpr std::chrono::seconds kLoginShellLimit{5};

// The inputs of the repair, gathered from the environment.
struct PathSources {
  std::optional<std::string> current;       // PATH when set and valid UTF-8
  std::optional<std::string> shell_output;  // the login shell's stdout when it exited 0
  std::optional<std::string> home;          // HOME when set (lossily decoded)
};

// The repaired PATH for these inputs. Pure.
std::string repaired_path(const PathSources& sources);

// The login shell to ask: $SHELL when set and valid UTF-8, else the passwd
// entry's shell, else /bin/sh.
std::string login_shell();

// Runs `shell -ilc 'printf '%s' "$PATH"'` with an empty stdin and the given
// limit; answers its standard output only when it ended with status 0.
std::optional<std::string> ask_login_shell(const std::string& shell,
                                           std::chrono::milliseconds limit = kLoginShellLimit);

// The whole repair: reads the environment, asks the login shell, sets PATH.
// Never fails towards the caller.
void fix_path();

}  // namespace path
