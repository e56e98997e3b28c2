/*
 * Finds a newer release and puts it in place of the running executable, in two calls joined by a
 * map of offers. check() fetches and parses the manifest, compares versions and stores the Release
 * under its version; install() looks that version up and works from the stored URL and signature.
 * The mutex is held only around the shared map and flags, not during a download. The two flags
 * keep an install and a restart apart: each is refused while the other is under way.
 */
#include "updater/updater.h"

#include <fmt/format.h>

#include "support/log.h"
#include "support/semantic_version.h"
#include "updater/confirm_version.h"
#include "updater/executable_format.h"
#include "updater/install_place.h"
#include "updater/minisign.h"
#include "updater/release_fetch.h"

namespace updater {
namespace {

void note(std::string_view message) { logx::log("updater", message); }

// Whether `candidate` is strictly newer than `running`; a running version
// that is not a semantic version is never updated, rather than guessed at.
bool strictly_newer(std::string_view candidate, std::string_view running) {
  auto a = support::parse_semantic_version(candidate);
  auto b = support::parse_semantic_version(running);
  // Both optionals are tested before they are read. Equal versions give false, so a running 0.3.0
  // is not offered 0.3.0.
  return a && b && support::compare(*a, *b) == std::strong_ordering::greater;
}

}  // namespace

// Compares whole words, so "version:0.3.0" is not found in "version:0.3.01". For "a version:0.3.0"
// the first pass drops "a", and the second skips the space and matches. A value that itself holds
// a space or tab can never match.
bool comment_names(std::string_view trusted_comment, std::string_view key, std::string_view value) {
  const std::string wanted = fmt::format("{}:{}", key, value);
  while (!trusted_comment.empty()) {
    const size_t start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    trusted_comment.remove_prefix(start);
    // On the last word this is npos, and substr then takes all that is left.
    const size_t end = trusted_comment.find_first_of(" \t");
    if (trusted_comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) return false;
    trusted_comment.remove_prefix(end);
  }
  return false;
}

Updater::Updater(UpdaterConfig config) : m_config(std::move(config)) {}

// The missing host is reported first, even when the place could not be replaced either. Reads only
// the constant configuration, so it needs no lock.
std::optional<std::string> Updater::blocked() const {
  if (m_config.release_host.empty()) return std::string(kNoReleaseHost);
  return why_not_replaceable(m_config.executable);
}

support::Result<std::optional<UpdateOffer>> Updater::check() {
  if (m_config.release_host.empty()) {
    note("no release host is built in; no update check made");
    return std::optional<UpdateOffer>();
  }
  auto body = fetch_https(FetchOptions{
      .url = fmt::format("https://{}/releases/latest.json", m_config.release_host),
      .what = "the release manifest",
      .max_bytes = m_config.max_manifest_bytes,
      .time_limit = m_config.manifest_time_limit,
      .ca_file = m_config.ca_file,
  });
  if (!body) {
    note(fmt::format("update check failed: {}", body.error()));
    return support::fail(body.error());
  }
  auto release = parse_manifest(*body, current_platform());
  if (!release) {
    note(fmt::format("update check failed: {}", release.error()));
    return support::fail(release.error());
  }
  if (!*release) {
    note(fmt::format("the newest release has no package for {}", current_platform()));
    return std::optional<UpdateOffer>();
  }
  if (!strictly_newer((*release)->version, m_config.running_version)) {
    note(fmt::format("the newest release, {}, is not newer than the running {}",
                     (*release)->version, m_config.running_version));
    return std::optional<UpdateOffer>();
  }
  // A copy that cannot replace itself still gets the offer, with the reason in it. The version is
  // copied here because the release is moved into the map below.
  UpdateOffer offer{.version = (*release)->version,
                    .cannot_install = why_not_replaceable(m_config.executable)};
  {
    std::lock_guard lock(m_mutex);
    // A later check that finds the same version replaces its URL and signature; offers of other
    // versions stay installable.
    m_offered.insert_or_assign(offer.version, std::move(**release));
  }
  if (offer.cannot_install)
    note(fmt::format("Grovekeep {} is available; {}", offer.version, *offer.cannot_install));
  else
    note(fmt::format("Grovekeep {} is available", offer.version));
  return std::optional<UpdateOffer>(std::move(offer));
}

support::Status Updater::install(std::string_view version) {
  Release release;
  {
    std::lock_guard lock(m_mutex);
    if (m_installing) return support::fail("An update is already being installed");
    if (m_restarting) return support::fail(std::string(kInstallDuringRestart));
    auto it = m_offered.find(version);
    if (it == m_offered.end())
      return support::fail(
          fmt::format("No update to version {} was found; check for updates first", version));
    // A copy, because another check may assign to this map entry while the install runs without
    // the lock.
    release = it->second;
    // Set under the same lock as the tests above, so of two calls at once only one gets past them.
    m_installing = true;
  }
  // Runs without the lock, since it downloads and waits: a second install or a restart meanwhile
  // is refused at once instead of blocking.
  auto status = install_release(release);
  {
    std::lock_guard lock(m_mutex);
    m_installing = false;
  }
  if (status)
    note(fmt::format("Grovekeep {} is installed at {}", release.version,
                     m_config.executable.string()));
  else
    note(fmt::format("update to {} failed: {}", release.version, status.error()));
  return status;
}

// Tests one flag and sets the other under one lock, so an install cannot slip in between. The hold
// is a flag, not a count: holding twice succeeds, and one release_restart() ends it.
support::Status Updater::hold_for_restart() {
  std::lock_guard lock(m_mutex);
  if (m_installing) return support::fail(std::string(kRestartDuringInstall));
  m_restarting = true;
  return {};
}

void Updater::release_restart() {
  std::lock_guard lock(m_mutex);
  m_restarting = false;
}

// Goes from local tests to the download, then to the tests of the package's bytes, and writes
// last; the first failure ends it with nothing swapped in.
support::Status Updater::install_release(const Release& release) {
  // The check's own rule again, so nothing but a newer version is ever written.
  if (!strictly_newer(release.version, m_config.running_version))
    return support::fail(fmt::format("Grovekeep {} is not newer than the running {}",
                                     release.version, m_config.running_version));
  // Asked again because the place may have changed since the check.
  if (auto reason = why_not_replaceable(m_config.executable)) return support::fail(*reason);
  // Key and signature are parsed before the download, so a malformed one costs no transfer.
  auto key = parse_builtin_public_key(m_config.public_key);
  if (!key) return support::fail(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) return support::fail(signature.error());
  auto package = fetch_https(FetchOptions{
      .url = release.url,
      .what = "the update",
      .max_bytes = m_config.max_package_bytes,
      .time_limit = m_config.package_time_limit,
      .ca_file = m_config.ca_file,
  });
  if (!package) return support::fail(package.error());
  auto trusted = verify(*package, *signature, *key);
  if (!trusted) return support::fail(trusted.error());
  // On success verify() yields the trusted comment. A package signed as "version:0.2.0" but listed
  // as 0.3.0 stops here.
  if (!comment_names(*trusted, "version", release.version))
    return support::fail(
        fmt::format("The update is not signed as version {}: its trusted comment reads \"{}\"",
                    release.version, *trusted));
  if (!comment_names(*trusted, "platform", current_platform()))
    return support::fail(
        fmt::format("The update is not signed for {}: its trusted comment reads \"{}\"",
                    current_platform(), *trusted));
  if (auto native = check_native_executable(*package); !native) return native;
  if (m_config.observer) m_config.observer(InstallStep::Verified);
  // The check runs inside this call, before the swap, so the lambda may hold `release` by
  // reference; its failure leaves the old executable in place.
  return replace_executable(
      m_config.executable, *package,
      [&](const std::filesystem::path& written) {
        return confirm_version(written, release.version, m_config.version_time_limit);
      },
      m_config.observer);
}

}  // namespace updater
