#include "updater/confirm_version.h"

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "support/process/process.h"
#include "support/unicode.h"
#include "updater/release_fetch.h"

namespace updater {
namespace {

std::string first_line(std::string_view out) {
  std::string_view line = out.substr(0, out.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return support::decode_lossy(line);
}

}  // namespace

std::string version_line(std::string_view version) { return fmt::format("Grovekeep {}", version); }

support::Status confirm_version(const std::filesystem::path& program, std::string_view version,
                                std::chrono::milliseconds limit) {
  const support::SpawnOptions options{
      .program = program.string(),
      .args = {"--version"},
      .env = {{.name = "DISPLAY"}, {.name = "WAYLAND_DISPLAY"}},
      .stdin_mode = support::Stdio::Null,
      .stdout_mode = support::Stdio::Pipe,
      .stderr_mode = support::Stdio::Pipe,
      // A candidate is not trusted to keep to itself: whatever it starts, in any session or
      // group, ends with its run, also after a refusal or the time limit.
      .end_descendants = true,
  };
  support::RunResult result;
  // The file was open for writing a moment ago, and a child another thread forked meanwhile may
  // still hold that descriptor until its own exec closes it: the kernel then refuses to run the
  // file ("Text file busy") for that instant.
  for (int attempt = 0;; ++attempt) {
    result = support::run(options, limit);
    const auto* failed = std::get_if<support::FailedToStart>(&result.outcome);
    if (failed == nullptr || failed->error_code != ETXTBSY || attempt == 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string wanted = version_line(version);
  return std::visit(
      [&](const auto& outcome) -> support::Status {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, support::FailedToStart>) {
          return support::fail(fmt::format("The update could not be started: {}", outcome.error));
        } else if constexpr (std::is_same_v<T, support::TimedOut>) {
          return support::fail(
              fmt::format("The update did not answer --version within {}", duration_text(limit)));
        } else if constexpr (std::is_same_v<T, support::Signaled>) {
          return support::fail(
              fmt::format("The update was ended by signal {} when started", outcome.signal));
        } else {
          if (outcome.code != 0)
            return support::fail(
                fmt::format("The update exited with status {} when started", outcome.code));
          const std::string said = first_line(result.out);
          if (said != wanted)
            return support::fail(fmt::format(
                "The update answers --version with \"{}\" instead of \"{}\"", said, wanted));
          return {};
        }
      },
      result.outcome);
}

}  // namespace updater
