/*
 * Joins the release host and update key constants into one feed value.
 */
#include "shell/update_feed.h"

#include "shell/update_feed_settings.h"

namespace shell {

UpdateFeed builtin_update_feed() {
  return UpdateFeed{.release_host = kReleaseHost, .public_key = kUpdatePublicKey};
}

}  // namespace shell
