#include "core/control_listener.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using std::chrono::milliseconds;

// Answers CreateInstance from a script and records every call; a stop can be raised after a
// given number of calls of any kind.
class ScriptedHost final : public ListenerHost {
 public:
  explicit ScriptedHost(std::deque<InstanceResult> script) : script_(std::move(script)) {}

  bool StopRequested() override {
    calls.push_back("stop?");
    return stopped_;
  }
  InstanceResult CreateInstance() override {
    calls.push_back("create");
    if (script_.empty()) {
      stopped_ = true;  // the script is over: end the loop
      return InstanceResult::kNotCreated;
    }
    const InstanceResult result = script_.front();
    script_.pop_front();
    return result;
  }
  void Listening() override { calls.push_back("listening"); }
  void ServeInstance() override { calls.push_back("serve"); }
  bool WaitForStop(milliseconds delay) override {
    calls.push_back("wait " + std::to_string(delay.count()));
    waits.push_back(delay.count());
    if (stop_at_wait_ && waits.size() == *stop_at_wait_) stopped_ = true;
    return stopped_;
  }

  void StopAtWait(std::size_t wait) { stop_at_wait_ = wait; }

  std::vector<std::string> calls;
  std::vector<long long> waits;

 private:
  std::deque<InstanceResult> script_;
  bool stopped_ = false;
  std::optional<std::size_t> stop_at_wait_;
};

constexpr auto kCreated = InstanceResult::kCreated;
constexpr auto kTaken = InstanceResult::kNotCreated;

TEST(ControlListener, ATakenNameIsRetriedWithGrowingDelaysUntilItIsFree) {
  ScriptedHost host({kTaken, kTaken, kTaken, kTaken, kTaken, kTaken, kCreated});
  EXPECT_TRUE(RunListener(host, {milliseconds(50), milliseconds(400)}));
  // The loop never gives up on a taken name (the last wait is the end of the script), and it
  // listens only once it holds the name.
  EXPECT_EQ(host.waits, (std::vector<long long>{50, 100, 200, 400, 400, 400, 50}));
  const auto listening = std::find(host.calls.begin(), host.calls.end(), "listening");
  ASSERT_NE(listening, host.calls.end());
  EXPECT_EQ(std::count(host.calls.begin(), listening, "create"), 7);
  EXPECT_EQ(*(listening + 1), "serve");
}

TEST(ControlListener, ListeningIsAnnouncedOnceAndTheDelayStartsOverAfterEachSuccess) {
  ScriptedHost host({kCreated, kTaken, kTaken, kCreated, kTaken});
  EXPECT_TRUE(RunListener(host, {milliseconds(10), milliseconds(1000)}));
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "listening"), 1);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "serve"), 2);
  EXPECT_EQ(host.waits, (std::vector<long long>{10, 20, 10, 20}));
}

TEST(ControlListener, AStopDuringTheWaitEndsTheLoopWithoutListening) {
  ScriptedHost host({kTaken, kTaken, kTaken, kCreated});
  host.StopAtWait(2);
  EXPECT_FALSE(RunListener(host));
  EXPECT_EQ(host.waits.size(), 2u);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "listening"), 0);
  EXPECT_EQ(host.calls.back(), "wait 100");
}

}  // namespace
}  // namespace quorvane::core
