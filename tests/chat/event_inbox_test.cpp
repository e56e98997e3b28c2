#include "chat/event_inbox.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace chat::manager {
namespace {

TaggedEvent update(std::string name) {
  return {.workspace_id = std::move(name), .event = engine::EngineEvent::Update{}};
}
TaggedEvent turn_end(std::string name) {
  return {.workspace_id = std::move(name),
          .event = engine::EngineEvent::TurnEnded{engine::StopKind::Completed{}}};
}

// An inbox with an event thread of its own. The thread notes what it handles; the direct
// handler notes what it handles and on which thread. `hold` makes the event thread wait, in
// the middle of handling the event named "hold", until `release` is called.
struct Fixture {
  EventInbox inbox;
  std::mutex mutex;
  std::vector<std::string> handled;  // in the order handled, "loop:" or "direct:" before each
  std::thread::id direct_thread;
  bool decline = false;
  std::promise<void> holding, released;
  std::thread loop;

  Fixture() {
    inbox.set_direct([this](std::vector<TaggedEvent>& events) {
      std::lock_guard lock(mutex);
      if (decline) return false;
      direct_thread = std::this_thread::get_id();
      for (auto& e : events) handled.push_back("direct:" + e.workspace_id);
      return true;
    });
    loop = std::thread([this] {
      for (;;) {
        auto taken = inbox.take();
        for (auto& e : taken) {
          if (!e.event && !e.overdue_cancel) {
            inbox.done();
            return;
          }
          if (e.workspace_id == "hold") {
            holding.set_value();
            released.get_future().wait();
          }
          std::lock_guard lock(mutex);
          handled.push_back("loop:" + e.workspace_id);
        }
        inbox.done();
      }
    });
  }
  ~Fixture() { stop(); }
  void stop() {
    if (!loop.joinable()) return;
    inbox.send(TaggedEvent{});
    loop.join();
  }
  std::vector<std::string> result() {
    stop();
    std::lock_guard lock(mutex);
    return handled;
  }
};

TEST(EventInbox, AnUpdateFindingNothingQueuedIsHandledOnItsSendersThread) {
  Fixture f;
  f.inbox.send(update("a"));
  std::vector<TaggedEvent> two;
  two.push_back(update("b"));
  two.push_back(update("c"));
  f.inbox.send_all(std::move(two));
  EXPECT_EQ(f.direct_thread, std::this_thread::get_id());
  EXPECT_EQ(f.result(), (std::vector<std::string>{"direct:a", "direct:b", "direct:c"}));
}

TEST(EventInbox, EverythingElseGoesThroughTheEventThread) {
  // A batch with one event that is not an update goes whole, so its updates keep their place.
  Fixture f;
  std::vector<TaggedEvent> mixed;
  mixed.push_back(update("a"));
  mixed.push_back(turn_end("end"));
  f.inbox.send_all(std::move(mixed));
  f.inbox.send(TaggedEvent{.workspace_id = "reminder", .overdue_cancel = "entry"});
  EXPECT_EQ(f.result(), (std::vector<std::string>{"loop:a", "loop:end", "loop:reminder"}));
}

TEST(EventInbox, UpdatesSentWhileAnEventIsHandledWaitTheirTurn) {
  Fixture f;
  f.inbox.send(turn_end("hold"));
  f.holding.get_future().wait();
  f.inbox.send(update("a"));  // the event thread is busy: queued behind "hold"
  f.inbox.send(turn_end("end"));
  f.released.set_value();
  // Queued after "end": once the queue is empty again, updates go direct.
  f.inbox.send(update("b"));
  auto handled = f.result();
  ASSERT_GE(handled.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(handled.begin(), handled.begin() + 3),
            (std::vector<std::string>{"loop:hold", "loop:a", "loop:end"}));
  EXPECT_TRUE(handled[3] == "loop:b" || handled[3] == "direct:b") << handled[3];
}

TEST(EventInbox, AnUpdateTheDirectHandlerDeclinesIsQueuedInOrder) {
  Fixture f;
  {
    std::lock_guard lock(f.mutex);
    f.decline = true;
  }
  f.inbox.send(update("a"));
  f.inbox.send(update("b"));
  f.inbox.send(turn_end("end"));
  EXPECT_EQ(f.result(), (std::vector<std::string>{"loop:a", "loop:b", "loop:end"}));
}

TEST(EventInbox, CloseWaitsForARunningDirectHandlerAndDropsWhatComesLater) {
  EventInbox inbox;
  std::promise<void> entered, leave;
  std::atomic<int> calls = 0;
  inbox.set_direct([&](std::vector<TaggedEvent>&) {
    if (calls++ == 0) {
      entered.set_value();
      leave.get_future().wait();
    }
    return true;
  });
  std::thread sender([&] { inbox.send(update("a")); });
  entered.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { inbox.close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  leave.set_value();
  closed.get();
  sender.join();
  inbox.send(update("b"));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace chat::manager
