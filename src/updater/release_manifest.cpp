/*
 * Reads the manifest's JSON into the release meant for one platform, with three outcomes: a
 * failure for a malformed manifest, an empty optional for one without an entry for the platform,
 * or a filled Release. parse_manifest checks from the outside in, and each step relies on the one
 * before, so values are read only once their type is proven.
 */
#include "updater/release_manifest.h"

#include <fmt/format.h>

#include "support/json/json.h"
#include "support/semantic_version.h"
#include "updater/minisign.h"

namespace updater {
namespace {

using support::Json;

const std::string kBad = "The release manifest is not valid";

// Null stands both for a missing key and for a value that is not a string. The pointer reaches
// into `object`, so it holds only while that lives unchanged.
const Json* text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

support::Result<std::optional<Release>> parse_manifest(std::string_view text,
                                                       std::string_view platform) {
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const std::exception&) {
    return support::fail(kBad + ": it is not JSON");
  }
  if (!manifest.is_object()) return support::fail(kBad + ": it is not a JSON object");
  const Json* version = text_field(manifest, "version");
  if (version == nullptr) return support::fail(kBad + ": it has no \"version\" text");
  if (!support::parse_semantic_version(version->get<std::string>()))
    return support::fail(
        fmt::format("{}: \"{}\" is not a version", kBad, version->get<std::string>()));
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return support::fail(kBad + ": it has no \"platforms\" object");
  auto entry = platforms->find(std::string(platform));
  // Entries for other platforms are not examined, so a malformed one does not fail this platform.
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object())
    return support::fail(fmt::format("{}: the entry for {} is not an object", kBad, platform));
  const Json* url = text_field(*entry, "url");
  const Json* signature = text_field(*entry, "signature");
  if (url == nullptr || signature == nullptr)
    return support::fail(
        fmt::format("{}: the entry for {} needs \"url\" and \"signature\" texts", kBad, platform));
  if (!url->get<std::string>().starts_with("https://"))
    return support::fail(fmt::format("{}: the package URL must use https", kBad));
  // Only the Base64 layer is undone here; the text inside is parsed at install.
  auto minisig = decode_base64(signature->get<std::string>());
  if (!minisig)
    return support::fail(
        fmt::format("{}: the signature for {} is not Base64 text", kBad, platform));
  return std::optional<Release>(Release{
      .version = version->get<std::string>(),
      .url = url->get<std::string>(),
      .signature = std::move(*minisig),
  });
}

}  // namespace updater
