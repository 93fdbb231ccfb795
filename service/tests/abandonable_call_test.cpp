// A blocking call waited for with a deadline and a cancel switch: the waiter leaves on time, and
// the worker left behind finishes harmlessly.
#include "core/abandonable_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AbandonableCall, ReturnsTheResultOfAPromptCall) {
  CancelSwitch cancel;
  int result = 0;
  EXPECT_EQ(RunAbandonable([] { return 42; }, 5s, cancel, result), CallOutcome::kDone);
  EXPECT_EQ(result, 42);
}

TEST(AbandonableCall, LeavesALateCallBehindAtTheDeadline) {
  CancelSwitch cancel;
  // The lambda below copies the shared future and the flag's pointer, because it can still be
  // running after RunAbandonable has returned. State captured by reference would depend on this
  // test's frame outliving the worker.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  int result = 0;
  const auto begin = Clock::now();
  EXPECT_EQ(RunAbandonable(
                [released, finished] {
                  released.wait();
                  *finished = true;
                  return 1;
                },
                200ms, cancel, result),
            CallOutcome::kTimedOut);
  EXPECT_GE(Clock::now() - begin, 200ms);
  // A timed-out wait leaves the caller's result untouched, here at its initial 0.
  EXPECT_EQ(result, 0);
  // The abandoned worker ends on its own once its call returns.
  release->set_value();
  // Polls for up to 500 x 10 ms, about 5 s, so a worker that never ends fails the check below
  // instead of hanging the test.
  for (int i = 0; i < 500 && !*finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*finished);
}

TEST(AbandonableCall, ACancelEndsTheWaitAtOnceAndEveryLaterOne) {
  CancelSwitch cancel;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The switch has to be thrown from a second thread, since this one is blocked inside
  // RunAbandonable.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.Cancel();
  });
  int result = 0;
  const auto begin = Clock::now();
  EXPECT_EQ(RunAbandonable(
                [released, finished] {
                  released.wait();
                  *finished = true;
                  return 1;
                },
                30s, cancel, result),
            CallOutcome::kCancelled);
  // The 10 s bound lies well under the 30 s deadline, so passing it shows that the cancel ended
  // the wait, with slack for a slow machine.
  EXPECT_LT(Clock::now() - begin, 10s);
  canceller.join();
  release->set_value();
  for (int i = 0; i < 500 && !*finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*finished);

  // The same switch is reused without a reset: once thrown it stays thrown.
  std::atomic<bool> ran{false};
  EXPECT_EQ(RunAbandonable(
                [&ran] {
                  ran = true;
                  return 1;
                },
                5s, cancel, result),
            CallOutcome::kCancelled);
  EXPECT_FALSE(ran);  // nothing started once the switch was thrown
}

}  // namespace
}  // namespace quorvane::core
