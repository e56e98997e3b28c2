// The release manifest at "/releases/latest.json" of the release host: the
// newest version and, per platform, its package and minisign signature.
//
//   {
//     "version": "0.3.0",
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://host/releases/0.3.0/grovekeep-linux-x86_64",
//         "signature": "<Base64 of the package's .minisig file>"
//       }
//     }
//   }
//
// The manifest is not signed; nothing in it is trusted but the signature's
// own checks (see minisign.h and updater.h). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace updater {

struct Release {
  std::string version;
  std::string url;        // of the package, always https
  std::string signature;  // the .minisig file's text, decoded from Base64
};

// This build's key in "platforms" ("linux-x86_64", "linux-aarch64").
std::string_view current_platform();

// The release for `platform`; none when the manifest names no package for
// it. Fails on a manifest that is not of the form above.
support::Result<std::optional<Release>> parse_manifest(std::string_view text,
                                                       std::string_view platform);

}  // namespace updater
