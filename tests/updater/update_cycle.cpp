// A stand-in application for the update cycle, built twice with different
// versions: it says which version runs, and when given a release host it
// checks, installs what it was offered and restarts the way Grovekeep does,
// into whatever executable is at its path now. --kill-at STEP ends it with
// SIGKILL when the install reaches that step. --version answers as Grovekeep
// does, which the install asks of the new file before it swaps it in.
//
//   update_cycle --version
//   update_cycle [--host H --ca FILE --key BASE64 [--kill-at verified|written|linked|swapped]]
//
// Like Grovekeep, every start first removes what an install killed before its swap left beside
// the executable.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "updater/confirm_version.h"
#include "updater/updater.h"

namespace {

std::optional<updater::InstallStep> step_named(std::string_view name) {
  if (name == "verified") return updater::InstallStep::Verified;
  if (name == "written") return updater::InstallStep::Written;
  if (name == "linked") return updater::InstallStep::Linked;
  if (name == "swapped") return updater::InstallStep::Swapped;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", updater::version_line(GK_CYCLE_VERSION).c_str());
    return 0;
  }
  if (auto executable = updater::running_executable())
    updater::remove_abandoned_update_files(*executable);
  std::printf("running %s\n", GK_CYCLE_VERSION);
  std::fflush(stdout);
  std::string host, ca, key;
  std::optional<updater::InstallStep> kill_at;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--host") host = argv[i + 1];
    if (flag == "--ca") ca = argv[i + 1];
    if (flag == "--key") key = argv[i + 1];
    if (flag == "--kill-at") kill_at = step_named(argv[i + 1]);
  }
  if (host.empty()) return 0;
  auto executable = updater::running_executable();
  if (!executable) {
    std::printf("no executable: %s\n", executable.error().text.c_str());
    return 1;
  }
  updater::Updater updater(updater::UpdaterConfig{
      .release_host = host,
      .public_key = key,
      .running_version = GK_CYCLE_VERSION,
      .executable = *executable,
      .ca_file = ca,
      .observer =
          [kill_at](updater::InstallStep step) {
            if (kill_at == step) ::raise(SIGKILL);
          },
  });
  auto offer = updater.check();
  if (!offer) {
    std::printf("check failed: %s\n", offer.error().text.c_str());
    return 1;
  }
  if (!*offer) {
    std::printf("offered nothing\n");
    return 0;
  }
  std::printf("offered %s\n", (*offer)->version.c_str());
  std::fflush(stdout);
  if (auto status = updater.install((*offer)->version); !status) {
    std::printf("install failed: %s\n", status.error().text.c_str());
    return 1;
  }
  std::printf("installed\n");
  auto status = updater::relaunch(*executable, argv);
  std::printf("restart failed: %s\n", status.error().text.c_str());
  return 1;
}
