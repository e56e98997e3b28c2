// In-app updates: finds a strictly newer release on the release feed and
// installs it in place of the running executable.
//
// A check fetches https://<release host>/releases/latest.json. Only a
// version strictly newer than the running one is offered, and only an
// offered version is installed. An install downloads the package (size cap,
// time limit), verifies its minisign signature against the built-in key
// (key id, the signature over the package, the global signature over the
// trusted comment) and requires the signed trusted comment to name the
// offered version and this build's platform, since the manifest itself is
// not signed: a validly signed old package offered under a newer number, or
// a build for another platform listed under ours, is refused. The verified
// bytes must then be an executable of this machine (executable_format.h),
// and, written beside the running one, must start and answer --version with
// the offered version (confirm_version.h). Only then are exactly those bytes
// swapped in (self_install.h). A copy that cannot replace itself (installed by
// the system's package manager, or in a folder the user cannot write;
// install_place.h) is offered the version with the reason, and never downloads. Restarting into the
// new version is the caller's (the process's restart).
//
// Threads: check() and install() block on the network and the disk; call
// them from blocking threads. Any thread may call them at once; one install
// runs at a time. Failures are the sentences shown under "Update failed".
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "updater/release_manifest.h"
#include "updater/self_install.h"

namespace updater {

struct UpdaterConfig {
  // "host" or "host:port"; empty builds an application that never checks.
  std::string release_host;
  // The Base64 text of minisign's two-line public-key file.
  std::string public_key;
  std::string running_version;
  // The file an install replaces: the running executable.
  std::filesystem::path executable;
  // Certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  std::size_t max_manifest_bytes = 1024 * 1024;
  std::size_t max_package_bytes = 256 * 1024 * 1024;
  std::chrono::milliseconds manifest_time_limit{30'000};
  std::chrono::milliseconds package_time_limit{600'000};
  // How long the new executable may take to answer --version.
  std::chrono::milliseconds version_time_limit{10'000};
  InstallObserver observer;
};

// What a check offers the page; the page hands the version back to install.
struct UpdateOffer {
  std::string version;
  // Why this copy cannot install it (install_place.h): the person updates it where it came from.
  std::optional<std::string> cannot_install;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Why this copy makes no checks or could install nothing a check finds (no release host built
  // in, or a place it cannot replace itself in); none when it updates itself. The page shows its
  // switch of automatic checks off with this reason, and checks nothing.
  std::optional<std::string> blocked() const;

  // The newest release when it is strictly newer than the running version;
  // none when no host is built in, nothing newer exists or the release has
  // no package for this platform (each logged). Fails when the feed cannot
  // be reached or read.
  support::Result<std::optional<UpdateOffer>> check();

  // Downloads, verifies and installs the release a check offered as `version`; refused before
  // the download when this copy cannot replace itself.
  support::Status install(std::string_view version);

  // Before the process restarts: refused while an install runs, since the restart would drop it
  // half done and leave its request unanswered. Once held, no install starts until
  // release_restart() (the restart failed and the process goes on).
  support::Status hold_for_restart();
  void release_restart();

 private:
  support::Status install_release(const Release& release);

  const UpdaterConfig m_config;

  std::mutex m_mutex;                                     // guards the fields below
  std::map<std::string, Release, std::less<>> m_offered;  // by version
  bool m_installing = false;
  bool m_restarting = false;
};

inline constexpr std::string_view kNoReleaseHost = "This build has no release host";

// The answers of an install and a restart that meet.
inline constexpr std::string_view kRestartDuringInstall =
    "An update is being installed; restart once it is done";
inline constexpr std::string_view kInstallDuringRestart =
    "Grovekeep is restarting; the update was not installed";

// Whether the signed trusted comment holds the word "<key>:<value>" ("version:0.3.0",
// "platform:linux-x86_64"); words are separated by spaces or tabs.
bool comment_names(std::string_view trusted_comment, std::string_view key, std::string_view value);

}  // namespace updater
