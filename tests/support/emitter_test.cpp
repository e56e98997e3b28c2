#include "support/emitter.h"

#include <gtest/gtest.h>

namespace {

TEST(Emitter, RecordsInOrderAndFiltersByName) {
  support::RecordingEmitter rec;
  support::Emitter& e = rec;
  e.emit("chat:turn", {{"workspaceId", "a"}});
  e.emit("workspace:git", {{"workspaceId", "b"}});
  e.emit("chat:turn", {{"workspaceId", "c"}});
  ASSERT_EQ(rec.events().size(), 3u);
  EXPECT_EQ(rec.events()[1].name, "workspace:git");
  const auto turns = rec.payloads("chat:turn");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1]["workspaceId"], "c");

  // An emitter without a sink drops events.
  support::Emitter silent;
  silent.emit("chat:turn", {});
}

}  // namespace
