/*
 * Checks that emitted events are recorded in order and can be picked out by name, and that a burst
 * holds back deferred callbacks until it ends. Bursts nest and belong to one thread, so only the
 * end of the outermost one on that thread runs the callbacks, in the order they were deferred.
 */
#include "support/emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/emit_burst.h"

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

namespace {

TEST(EmitBurst, WhatIsDeferredRunsInOrderWhenTheOutermostBurstOfTheThreadEnds) {
  std::vector<std::string> ran;
  // With no burst open, defer() returns false and does not run the callback, so "outside" is
  // missing from the final list.
  EXPECT_FALSE(support::EmitBurst::defer([&] { ran.push_back("outside"); }));
  {
    support::EmitBurst outer;
    EXPECT_TRUE(support::EmitBurst::defer([&] { ran.push_back("first"); }));
    {
      support::EmitBurst inner;
      EXPECT_TRUE(support::EmitBurst::defer([&] { ran.push_back("second"); }));
    }
    EXPECT_TRUE(ran.empty()) << "an inner burst's end flushed";
    // Another thread's emits are not part of this burst.
    std::thread([&] { EXPECT_FALSE(support::EmitBurst::defer([] {})); }).join();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  // What runs at the end may start a burst of its own.
  ran.clear();
  {
    support::EmitBurst burst;
    // This callback runs while the outer burst is ending. The burst it opens takes "later" and
    // holds it until the callback returns, so "at the end" is recorded first.
    support::EmitBurst::defer([&] {
      support::EmitBurst again;
      support::EmitBurst::defer([&] { ran.push_back("later"); });
      ran.push_back("at the end");
    });
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"at the end", "later"}));
}

}  // namespace
