// The application's only log. Each line goes to standard error and, once
// `init` has opened it, to the log file (emptied at every start, the last
// run's kept beside it as "<file>.1"). Lines from before the file opened are
// written to it when it opens.
//
// Any thread may log. A line is formatted and written to standard error
// outside the lock; the lock is held only for the file write, so lines in
// the file never interleave and keep the order in which writers took it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace logx {

// Writes "HH:MM:SS.mmm [tag] message\n" (UTC time of day). Never fails.
void log(std::string_view tag, std::string_view message);

// Writes the line to the log file alone, when it is open: for what is said on standard error in
// words of its own (a failed start's sentence), so that the log, kept as "<file>.1" by the next
// start, tells it too. Never fails.
void to_file(std::string_view tag, std::string_view message);

// Keeps the file left by the last run as "<file>.1" (mode 0600, replacing the
// one before), then opens the log file anew with mode 0600, never through a
// symbolic link (one at its name is removed, see own_file.h), and writes to it
// the lines logged so far (at most 64 KiB of them). On failure prints one line
// to standard error and keeps logging to standard error only.
void init(const std::filesystem::path& path);

// The path of the open log file, or none while no file is open.
std::optional<std::filesystem::path> path();

// The line `log` writes for a clock reading; exposed for tests.
std::string format_line(std::chrono::system_clock::time_point now, std::string_view tag,
                        std::string_view message);

}  // namespace logx
