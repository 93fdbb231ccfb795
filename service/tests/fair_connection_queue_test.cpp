// The endpoint's queue between its intake and its serving thread: each account's share, the
// accounts' turns, and the waits of the serving thread.
#include "core/fair_connection_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;

// A connection stand-in that counts how many of its kind have been destroyed (closed).
struct Connection {
  Connection(std::string name, std::atomic<int>* closed) : name(std::move(name)), closed(closed) {}
  Connection(Connection&& other) noexcept
      : name(std::move(other.name)), closed(std::exchange(other.closed, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (closed != nullptr) ++*closed;
  }
  std::string name;
  std::atomic<int>* closed;
};

using Queue = FairConnectionQueue<int, Connection>;

TEST(FairConnectionQueue, AnAccountHoldsAtMostItsShareUntilItsConnectionsEnd) {
  Queue queue;
  std::atomic<int> closed{0};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.Reserve(1, 4)) << i;
  EXPECT_FALSE(queue.Reserve(1, 4));  // collecting, waiting and served ones all count
  EXPECT_TRUE(queue.Reserve(2, 4));   // another account's room is its own
  EXPECT_TRUE(queue.Reserve(1, 64));  // a larger share (an administrator's) has room still
  EXPECT_EQ(queue.Held(1), 5u);

  queue.Push(1, Connection("a", &closed));
  auto turn = queue.TryNext();
  ASSERT_TRUE(turn);
  EXPECT_FALSE(queue.Reserve(1, 5));  // taken for serving, it still holds its room...
  queue.Release(turn->account);       // ...until it has been served
  EXPECT_TRUE(queue.Reserve(1, 5));
  queue.Release(1);  // one dropped before its request was whole
  queue.Release(1);
  EXPECT_EQ(queue.Held(1), 3u);
}

TEST(FairConnectionQueue, AccountsTakeTurnsHoweverManyRequestsOneOfThemQueues) {
  Queue queue;
  std::atomic<int> closed{0};
  // One account's six requests are in before another's two and a third's one.
  for (int i = 1; i <= 6; ++i) queue.Push(1, Connection("flood" + std::to_string(i), &closed));
  queue.Push(2, Connection("player1", &closed));
  queue.Push(2, Connection("player2", &closed));
  queue.Push(3, Connection("root", &closed));

  std::vector<std::string> served;
  while (auto turn = queue.TryNext()) served.push_back(turn->item.name);
  const std::vector<std::string> expected{"flood1", "player1", "root",   "flood2", "player2",
                                          "flood3", "flood4",  "flood5", "flood6"};
  EXPECT_EQ(served, expected);
  EXPECT_EQ(closed, 9);  // each destroyed once, when served
}

TEST(FairConnectionQueue, TheServingThreadWaitsForARequestAndEndsWithTheClose) {
  Queue queue;
  std::atomic<int> closed{0};
  auto next = std::async(std::launch::async, [&] {
    auto turn = queue.WaitNext();
    return turn ? turn->item.name : std::string("none");
  });
  EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);  // nothing to serve yet
  queue.Push(7, Connection("status", &closed));
  EXPECT_EQ(next.get(), "status");

  auto waiting = std::async(std::launch::async, [&] { return queue.WaitNext().has_value(); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  queue.Close();
  EXPECT_FALSE(waiting.get());
}

TEST(FairConnectionQueue, CloseDropsWhatWaitsAndWhatComesLater) {
  Queue queue;
  std::atomic<int> closed{0};
  ASSERT_TRUE(queue.Reserve(1, 4));
  queue.Push(1, Connection("queued", &closed));
  queue.Push(2, Connection("queued too", &closed));
  queue.Close();
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(queue.Reserve(1, 4));
  queue.Push(1, Connection("late", &closed));
  EXPECT_EQ(closed, 3);
  EXPECT_FALSE(queue.TryNext());
  EXPECT_FALSE(queue.WaitNext());
  queue.Release(1);  // a connection the intake still held ends: nothing to give back any more
}

TEST(FairConnectionQueue, TheIntakeAndTheServingThreadShareItSafely) {
  Queue queue;
  std::atomic<int> closed{0};
  constexpr int kAccounts = 8;
  constexpr int kEach = 500;
  std::atomic<int> served{0};
  std::thread server([&] {
    while (auto turn = queue.WaitNext()) {
      queue.Release(turn->account);
      ++served;
    }
  });
  std::vector<std::thread> intakes;
  for (int account = 0; account < kAccounts; ++account) {
    intakes.emplace_back([&, account] {
      for (int i = 0; i < kEach;) {
        if (!queue.Reserve(account, 4)) {
          std::this_thread::yield();  // at its share: waits until one has been served
          continue;
        }
        queue.Push(account, Connection(std::to_string(i++), &closed));
      }
    });
  }
  for (std::thread& intake : intakes) intake.join();
  while (served < kAccounts * kEach) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(closed, kAccounts * kEach);
  for (int account = 0; account < kAccounts; ++account) EXPECT_EQ(queue.Held(account), 0u);
  queue.Close();
  server.join();
}

}  // namespace
}  // namespace quorvane::core
