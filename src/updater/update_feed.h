// The update feed this executable was built with (the CMake settings
// GROVEKEEP_RELEASE_HOST and GROVEKEEP_UPDATE_PUBLIC_KEY). An empty host
// builds an application whose checks find nothing.
#pragma once

#include <string_view>

namespace updater {

struct UpdateFeed {
  std::string_view release_host;  // "host" or "host:port"
  std::string_view public_key;    // Base64 of minisign's public-key file
};

UpdateFeed builtin_update_feed();

}  // namespace updater
