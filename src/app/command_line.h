// The command line: the options the executable reads and the usage that lists them. The one list
// of options (`command_line_options`) is what the parser accepts, what --help prints and what the
// manual page (packaging/man_page.cpp) is made from, so the three cannot disagree.
//
// Pure: reads the arguments and the display variables, changes nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace app {

struct LaunchOptions {
  bool headless = false;  // serve only, no window
  // Tests only: the window may be driven by WebKitWebDriver (see shell::WindowHost::automation).
  bool automation = false;
};

struct CommandLineOption {
  enum class Action { Headless, Version, Help, Automation };
  std::string_view name;        // "--headless"
  std::string_view short_name;  // "-h", or empty
  Action action;
  // What it does, one paragraph of plain text (no markup: the manual page escapes it).
  std::string_view text;
  // Test-only options are read but neither printed nor documented.
  bool listed = true;
};

std::span<const CommandLineOption> command_line_options();

// Where the data and the log are kept, as the usage and the manual page say it.
std::string data_folder_text();

// What a command line asks for: a start, the usage (status 0), the version (status 0), or a
// refusal (status 2) whose text names the argument, "unknown option '--bogus'".
struct ShowUsage {};
struct ShowVersion {};
struct RefuseArguments {
  std::string text;
};
using CommandLine = std::variant<LaunchOptions, ShowUsage, ShowVersion, RefuseArguments>;

// Reads the arguments left to right; the first that asks for the usage or the version, or that is
// not an option, decides. A start without a display (neither DISPLAY nor WAYLAND_DISPLAY) is
// headless.
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage --help prints: the options, what a start does and where its files are. Ends with a
// line break.
std::string usage_text();

}  // namespace app
