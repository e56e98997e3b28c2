/*
 * Turns the arguments and the display variables into one of the four `CommandLine` outcomes, and
 * builds the usage text. Parsing and usage both walk the table `kOptions`, so an entry added there
 * is recognised and, when listed, printed. The layout helpers `entry` and `wrap` build the usage
 * as plain text broken at a fixed width.
 */
#include "app/command_line.h"

#include <cstdlib>

#include "app/app_paths.h"

namespace app {
namespace {

using Action = CommandLineOption::Action;

// The usage prints the entries in this order. A new `Action` also needs a case in the switch of
// `parse_command_line`.
constexpr CommandLineOption kOptions[] = {
    {.name = "--headless",
     .action = Action::Headless,
     .text = "Serve the page without a window: print the address to open in a browser on one "
             "line of standard output, then serve until stopped (SIGINT or SIGTERM). A start "
             "without a display is headless anyway."},
    {.name = "--version", .action = Action::Version, .text = "Print the version and exit."},
    {.name = "--help",
     .short_name = "-h",
     .action = Action::Help,
     .text = "Print the usage and exit."},
    {.name = "--automation", .action = Action::Automation, .listed = false},
};

constexpr size_t kWidth = 79;
// The longest listed terms, "  --headless" and "  -h, --help", take 12 columns, which leaves a gap
// of two.
constexpr size_t kTermWidth = 14;  // "  -h, --help" and the gap after it

// A variable set to the empty string counts as not set.
bool set(const char* value) { return value != nullptr && *value != '\0'; }

// The words of `text` on lines of at most kWidth characters, the first line after `line` (what
// stands before the text on it), the others indented by `indent` spaces.
std::string wrap(std::string line, std::string_view text, size_t indent) {
  std::string out;
  // True while the current line has no word of this text yet: no space goes before the next word,
  // and no break either, so a word wider than the line gets a line to itself.
  bool first = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space before the word: after 75 characters a word of 3 still fits (79), one of
    // 4 (80) starts a new line.
    if (!first && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      first = true;
    }
    if (!first) line += ' ';
    line += word;
    first = false;
  }
  return out + line + "\n";
}

// One entry of a list: its term at the margin and its text beside it, or below it when the term
// is too wide.
std::string entry(std::string_view term, std::string_view text) {
  std::string line = "  " + std::string(term);
  // At least one space must follow the term: 11 characters after the two of the margin still fit
  // beside the text, 12 put it below.
  if (line.size() + 1 > kTermWidth)
    return line + "\n" + wrap(std::string(kTermWidth, ' '), text, kTermWidth);
  line.resize(kTermWidth, ' ');
  return wrap(line, text, kTermWidth);
}

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const CommandLineOption> command_line_options() { return kOptions; }

std::string data_folder_text() {
  const std::string folder = std::string("$XDG_DATA_HOME/") + kBundleId;
  return "Grovekeep keeps its data (the projects and their worktrees, the chats, the GitHub "
         "accounts) in " +
         folder + ", or in ~/.local/share/" + kBundleId +
         " when XDG_DATA_HOME is not set, and its log in grovekeep.log there, begun anew at each "
         "start. One Grovekeep runs per data folder.";
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const CommandLineOption* found = nullptr;
    for (const CommandLineOption& option : kOptions) {
      // Without the check for an empty short name, an empty argument would match an option that
      // has none; this way it is refused as unexpected.
      if (arg == option.name || (!option.short_name.empty() && arg == option.short_name))
        found = &option;
    }
    if (found == nullptr) {
      if (arg.starts_with('-')) return RefuseArguments{"unknown option '" + std::string(arg) + "'"};
      return RefuseArguments{"unexpected argument '" + std::string(arg) + "'"};
    }
    // Switches that only set a flag let the loop go on, the others return at once: `--help
    // --bogus` shows the usage, `--bogus --help` is refused.
    switch (found->action) {
      case Action::Headless:
        options.headless = true;
        break;
      case Action::Automation:
        options.automation = true;
        break;
      case Action::Version:
        return ShowVersion{};
      case Action::Help:
        return ShowUsage{};
    }
  }
  // Only ever turns headless on, so an explicit `--headless` holds on a machine with a display
  // too.
  if (!set(std::getenv("DISPLAY")) && !set(std::getenv("WAYLAND_DISPLAY"))) options.headless = true;
  return options;
}

std::string usage_text() {
  std::string out =
      "Usage: grovekeep [--headless]\n"
      "       grovekeep --version | --help\n"
      "\n" +
      wrap("",
           "Runs the OpenCode coding agent on many tasks at once, each in a git worktree of its "
           "own, in a window of its own.",
           0) +
      "\nOptions:\n";
  for (const CommandLineOption& option : kOptions) {
    if (!option.listed) continue;
    std::string term(option.name);
    if (!option.short_name.empty()) term = std::string(option.short_name) + ", " + term;
    out += entry(term, option.text);
  }
  return out + "\n" + wrap("", data_folder_text(), 0);
}

}  // namespace app
