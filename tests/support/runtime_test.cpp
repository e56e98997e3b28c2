/*
 * Exercises three ways of running work: posting to IO threads, spawning blocking work on threads
 * up to a limit, and timers that fire once or repeat. The tests pass in lambdas that capture
 * locals by reference, then wait on a latch, promise or sleep before they read the effects. The
 * last test covers what stop() lets finish and what it drops.
 */
#include "support/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <string>

namespace support {
namespace {

using namespace std::chrono_literals;

// The buffer holds 15 characters and a terminator, the Linux limit for a thread name. It starts
// zeroed, so a failed lookup gives an empty name, which fails the prefix checks below.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, PostedWorkRunsOnTheIoThreads) {
  Runtime runtime({.io_threads = 3});
  constexpr int kCount = 1000;
  std::latch done(kCount);
  std::mutex mutex;
  std::set<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    runtime.post([&] {
      {
        std::lock_guard lock(mutex);
        names.insert(thread_name());
      }
      // Counted down after the insert, so once wait() returns all names are in the set and the
      // loop below can read it without the mutex.
      done.count_down();
    });
  }
  done.wait();
  for (const std::string& name : names) EXPECT_TRUE(name.starts_with("gk-io-")) << name;
  EXPECT_LE(names.size(), 3u);
}

TEST(Runtime, BlockingWorkGetsAThreadEachWhileAllWait) {
  // Each task waits for all the others to start: a fixed small pool would hang here.
  Runtime runtime;
  constexpr int kTasks = 12;
  std::latch all_started(kTasks);
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn_blocking([&] {
      EXPECT_TRUE(thread_name().starts_with("gk-block-"));
      all_started.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

TEST(Runtime, BlockingWorkQueuesAtTheThreadLimit) {
  Runtime runtime({.max_blocking_threads = 1});
  std::atomic<int> order{0};
  std::promise<int> first, second;
  runtime.spawn_blocking([&] {
    // Gives the second task time to overtake if the limit were not kept; it would then take 0 from
    // order and leave 1 for this one.
    std::this_thread::sleep_for(50ms);
    first.set_value(order++);
  });
  runtime.spawn_blocking([&] { second.set_value(order++); });
  EXPECT_EQ(first.get_future().get(), 0);
  EXPECT_EQ(second.get_future().get(), 1);
}

TEST(Runtime, AfterRunsOnceUnlessCancelled) {
  Runtime runtime;
  std::promise<std::chrono::steady_clock::time_point> fired;
  auto start = std::chrono::steady_clock::now();
  std::atomic<int> runs{0};
  runtime.after(30ms, [&] {
    ++runs;
    fired.set_value(std::chrono::steady_clock::now());
  });
  std::atomic<bool> cancelled_ran{false};
  TimerHandle cancelled = runtime.after(20ms, [&] { cancelled_ran = true; });
  cancelled.cancel();
  EXPECT_GE(fired.get_future().get() - start, 30ms);
  // Leaves time for a second run, or for the cancelled timer, to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(cancelled_ran);
}

TEST(Runtime, EveryRepeatsUntilCancelled) {
  Runtime runtime;
  std::atomic<int> runs{0};
  std::latch three(3);
  TimerHandle handle = runtime.every(5ms, [&] {
    // Counting a latch below zero is undefined, so runs from the fourth on leave it alone.
    if (++runs <= 3) three.count_down();
  });
  three.wait();
  handle.cancel();
  int after_cancel = runs;
  std::this_thread::sleep_for(50ms);
  // A run already under way when cancel() came may still finish; none starts afterwards.
  EXPECT_LE(runs - after_cancel, 1);
}

TEST(Runtime, StopLetsRunningWorkFinishAndDropsTheRest) {
  TimerHandle timer;
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> posted_after_stop_ran{false};
  std::atomic<bool> timer_ran{false};
  {
    Runtime runtime({.max_blocking_threads = 1});
    std::latch started(1);
    runtime.spawn_blocking([&] {
      started.count_down();
      std::this_thread::sleep_for(50ms);
      running_finished = true;
    });
    runtime.spawn_blocking([&] { queued_ran = true; });
    timer = runtime.every(1h, [&] { timer_ran = true; });
    // Without this wait stop() could come before the first task begins. Once that task runs it
    // holds the only blocking thread, so the second is still queued.
    started.wait();
    runtime.stop();
    EXPECT_TRUE(running_finished);
    runtime.post([&] { posted_after_stop_ran = true; });
    runtime.spawn_blocking([&] { posted_after_stop_ran = true; });
    runtime.stop();  // idempotent
  }
  timer.cancel();  // the runtime is gone; must be harmless
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(posted_after_stop_ran);
  EXPECT_FALSE(timer_ran);
}

}  // namespace
}  // namespace support
