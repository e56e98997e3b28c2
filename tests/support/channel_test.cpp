/*
 * Checks the closing rules of three channel kinds by running real senders and receivers, partly on
 * separate threads. Unbounded and Broadcast deliver what is already queued before they report
 * closed, while Oneshot hands out one value or reports that its sender was dropped. Many tests end
 * a channel by destroying or reassigning a handle, so where a handle is moved or copied decides
 * when the other side wakes. The short sleeps give a receiver time to block first, but the
 * expected results do not depend on that.
 */
#include "support/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(Unbounded, ManyProducersAllArriveThenClosed) {
  auto [tx, rx] = Unbounded<int>::channel();
  constexpr int kProducers = 4, kEach = 5000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // The capture copies the sender, so the channel stays open until each thread's own copy is
    // gone as well.
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send(p * kEach + i));
    });
  }
  // Without this the receive loop would never end, because recv() returns nullopt only after the
  // last sender is gone and the queue is empty.
  tx = {};  // only the producers' copies remain
  // Starting at -1 lets producer 0's first value, which is 0, pass the strictly greater check.
  std::vector<int> last(kProducers, -1);
  int received = 0;
  while (auto value = rx.recv()) {
    // Value ranges do not overlap, so division recovers the producer: 12345 / 5000 is 2, whose
    // values run from 10000 to 14999. Order is checked per producer because the threads interleave
    // freely.
    int producer = *value / kEach;
    EXPECT_GT(*value, last[producer]) << "per-producer order";
    last[producer] = *value;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_TRUE(std::holds_alternative<chan::Closed>(rx.try_recv()));
}

TEST(Unbounded, CloseSemantics) {
  {  // close(): sends refused, queued values still delivered, then closed
    auto [tx, rx] = Unbounded<std::string>::channel();
    EXPECT_TRUE(std::holds_alternative<chan::Empty>(rx.try_recv()));
    EXPECT_TRUE(std::holds_alternative<chan::Timeout>(rx.recv_for(10ms)));
    EXPECT_TRUE(tx.send("queued"));
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("refused"));
    EXPECT_EQ(std::get<std::string>(rx.recv_for(10ms)), "queued");
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<chan::Closed>(rx.recv_for(10ms)));
  }
  {  // the last sender going away wakes a blocked receiver after the queue drained
    auto [tx, rx] = Unbounded<int>::channel();
    tx.send(1);
    // The sender is moved in, not copied, so clearing it inside the thread leaves the channel with
    // no sender at all.
    std::thread dropper([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      tx = {};
    });
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
    dropper.join();
  }
  {  // a dropped receiver refuses sends and frees what was queued
    auto [tx, rx] = Unbounded<std::shared_ptr<int>>::channel();
    auto value = std::make_shared<int>(7);
    tx.send(value);
    { auto gone = std::move(rx); }
    // A count of 1 shows that the queued copy was released together with the receiver, although
    // the sender still exists.
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_FALSE(tx.send(value));
  }
}

TEST(Oneshot, ValueOrSenderDropped) {
  {
    auto [tx, rx] = Oneshot<std::string>::channel();
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(std::move(tx).send("answer"));
    });
    EXPECT_EQ(std::get<std::string>(rx.recv()), "answer");
    sender.join();
    // Handed out once.
    EXPECT_TRUE(std::holds_alternative<chan::SenderDropped>(rx.try_recv()));
  }
  {  // a blocked receiver wakes when the sender is destroyed without sending
    auto [tx, rx] = Oneshot<int>::channel();
    std::thread dropper([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      tx = {};
    });
    EXPECT_TRUE(std::holds_alternative<chan::SenderDropped>(rx.recv()));
    dropper.join();
  }
  {
    auto [tx, rx] = Oneshot<int>::channel();
    EXPECT_TRUE(std::holds_alternative<chan::Empty>(rx.try_recv()));
    EXPECT_TRUE(std::holds_alternative<chan::Timeout>(rx.recv_for(10ms)));
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(std::move(tx).send(1));
  }
}

TEST(Broadcast, LaggingReceiverIsToldWhatItMissedAndResumes) {
  Broadcast<int> tx(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  // With a capacity of 4, the ten values 0 to 9 leave 6 to 9 for the slow receiver, so it missed
  // 6. The fast one reads after each send and never lags.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tx.send(i), 2u);
    EXPECT_EQ(std::get<int>(fast.recv()), i);
  }
  auto lagged = slow.recv();
  ASSERT_TRUE(std::holds_alternative<chan::Lagged>(lagged));
  EXPECT_EQ(std::get<chan::Lagged>(lagged).missed, 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(std::get<int>(slow.recv()), i);
  EXPECT_TRUE(std::holds_alternative<chan::Empty>(slow.try_recv()));
  // Lagging once more is counted from where it resumed.
  for (int i = 10; i < 17; ++i) tx.send(i);
  // Seven more values, 10 to 16, overflow the four slots by three. The lag notice uses up no
  // value, so the next read gives 13.
  EXPECT_EQ(std::get<chan::Lagged>(slow.try_recv()).missed, 3u);
  EXPECT_EQ(std::get<int>(slow.recv_for(10ms)), 13);
}

TEST(Broadcast, SubscribersSeeOnlyLaterValuesAndCloseDrains) {
  Broadcast<std::string> tx;
  EXPECT_EQ(tx.send("nobody listens"), 0u);
  auto early = tx.subscribe();
  tx.send("one");
  auto late = tx.subscribe();
  tx.send("two");
  EXPECT_EQ(std::get<std::string>(early.recv()), "one");
  EXPECT_EQ(std::get<std::string>(late.recv()), "two");
  EXPECT_TRUE(std::holds_alternative<chan::Timeout>(late.recv_for(10ms)));

  std::thread closer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Assigning a fresh channel releases the old sender. The late receiver has nothing left and
    // gets Closed, while the early one still has "two" to read.
    tx = Broadcast<std::string>(1);  // the last sender of the first channel goes away
  });
  EXPECT_TRUE(std::holds_alternative<chan::Closed>(late.recv()));
  closer.join();
  EXPECT_EQ(std::get<std::string>(early.recv()), "two");
  EXPECT_TRUE(std::holds_alternative<chan::Closed>(early.try_recv()));
}

TEST(Broadcast, CloseReachesEveryCopy) {
  Broadcast<int> tx(8);
  Broadcast<int> copy = tx;
  auto rx = tx.subscribe();
  copy.send(1);
  tx.close();
  EXPECT_EQ(copy.send(2), 0u);
  EXPECT_EQ(std::get<int>(rx.recv()), 1);
  EXPECT_TRUE(std::holds_alternative<chan::Closed>(rx.recv()));
}

}  // namespace
}  // namespace support
