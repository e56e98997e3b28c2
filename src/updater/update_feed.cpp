/*
 * Pairs the release host and public key constants into one UpdateFeed.
 */
#include "updater/update_feed.h"

#include "updater/update_feed_settings.h"

namespace updater {

UpdateFeed builtin_update_feed() {
  return UpdateFeed{.release_host = kReleaseHost, .public_key = kUpdatePublicKey};
}

}  // namespace updater
