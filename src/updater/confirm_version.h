// The last check before a new executable takes the running one's place: it is started once, as
// "PROGRAM --version" without a display, and must answer "Grovekeep <version>" for the version
// that was offered. A build that verifies but cannot start here (a missing library, a crash at
// start, a mislabelled version) is caught while the old executable is still in place.
//
// Blocking (up to the time limit); call from a blocking thread. Failures are the sentences shown
// under "Update failed".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace updater {

// What "grovekeep --version" prints, without its line end.
std::string version_line(std::string_view version);

// Runs `program` with "--version" (no window: the display variables are removed) and accepts it
// when it exits with status 0 within `limit` and its first line of output is version_line().
// Every process the run starts has ended when this returns, whatever the outcome.
support::Status confirm_version(const std::filesystem::path& program, std::string_view version,
                                std::chrono::milliseconds limit);

}  // namespace updater
