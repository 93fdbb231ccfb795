// The real Linux service under load and faults: a long run of sequential exchanges, concurrent
// controllers mixing every request, a stop under load and stalled controllers. Every answer must
// be whole and right for its request, and the service must neither keep descriptors nor grow.
// Figures go to standard output ("load: ..."); the bounds are functional, not speed goals.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control_client.h"
#include "service_process.h"
#include "test_documents.h"

namespace quorvane::load {
namespace {

namespace proto = quorvane::protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The service drops a controller that has not sent its whole request within this time.
constexpr auto kExchangeLimit = 5s;
constexpr int kDescriptorSlack = 2;
constexpr long kResidentSlackKiB = 4096;
// An operation no service knows.
constexpr auto kUnknownOp = static_cast<proto::ControlOp>(9);

struct RequestKind {
  std::string name;
  proto::ControlOp op;
  std::string payload;
  uint32_t status;
  std::string body;
};

std::string ErrorBody(std::string_view code) {
  return proto::MakeErrorBody(code);
}

// Sanitizer runtimes keep freed memory in quarantine, so resident memory grows by design there.
constexpr bool kResidentMemoryIsMeaningful =
#ifdef QUORVANE_LOAD_SANITIZED
    false;
#else
    true;
#endif

struct Resources {
  int descriptors;
  long resident_kib;
};

class ServiceLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(service_.Start(problem)) << problem;

    // The valid-looking document passes every check before adapter creation, where the
    // component beside the service refuses; which Windows number that gives depends on this
    // machine (no /dev/net/tun, an existing interface...), so the first answer fixes it.
    const std::string valid = testing::Document().Text();
    const auto answer = Exchange(service_.socket_path(),
                                 proto::EncodeRequest(proto::ControlOp::Start, 7, valid), problem);
    ASSERT_TRUE(answer) << problem;
    ASSERT_EQ(answer->header.status, 4u);
    ASSERT_TRUE(
        std::regex_match(answer->body, std::regex(R"(\{"error":"create_adapter_failed_[0-9]+"\})")))
        << answer->body;

    kinds_ = {
        {"status", proto::ControlOp::Status, "", 0, std::string(proto::body::kIdle)},
        {"status with payload", proto::ControlOp::Status, "ignored", 0,
         std::string(proto::body::kIdle)},
        {"start, empty", proto::ControlOp::Start, "", 4, ErrorBody("invalid_tunnel_config")},
        {"start, invalid", proto::ControlOp::Start, R"({"endpoint":"203.0.113.7:443"})", 4,
         ErrorBody("invalid_tunnel_config")},
        {"start, valid-looking", proto::ControlOp::Start, valid, 4, answer->body},
        {"stop", proto::ControlOp::Stop, "", 0, std::string(proto::body::kIdle)},
        {"unknown operation", kUnknownOp, "", 1, std::string(proto::body::kUnknownOperation)},
    };
  }

  // Sends `kind` with `request_id` and checks the whole answer; false with `problem` set.
  bool ExchangeAndCheck(const RequestKind& kind, uint64_t request_id, std::string& problem) {
    const auto answer = Exchange(service_.socket_path(),
                                 proto::EncodeRequest(kind.op, request_id, kind.payload), problem);
    if (!answer) {
      problem = kind.name + ": " + problem;
      return false;
    }
    if (answer->header.request_id != request_id || answer->header.status != kind.status ||
        answer->body != kind.body) {
      problem = kind.name + ": id " + std::to_string(answer->header.request_id) + " status " +
                std::to_string(answer->header.status) + " body " + answer->body;
      return false;
    }
    return true;
  }

  Resources Sample() const { return {service_.OpenDescriptors(), service_.ResidentKiB()}; }

  void ExpectFlat(const Resources& before, const Resources& after) {
    std::printf("load: descriptors %d -> %d, resident %ld KiB -> %ld KiB\n", before.descriptors,
                after.descriptors, before.resident_kib, after.resident_kib);
    ASSERT_GT(before.descriptors, 0);
    EXPECT_LE(after.descriptors, before.descriptors + kDescriptorSlack);
    if (kResidentMemoryIsMeaningful) {
      EXPECT_LE(after.resident_kib, before.resident_kib + kResidentSlackKiB);
    }
  }

  // Brings allocator pools, thread stacks and the runtime's lazy set-up in before a baseline.
  void WarmUp() {
    std::string problem;
    for (int i = 0; i < 1000; ++i) {
      const RequestKind& kind = i < 100 ? kinds_[i % kinds_.size()] : kinds_[0];
      ASSERT_TRUE(ExchangeAndCheck(kind, 100 + i, problem)) << problem;
    }
  }

  ServiceProcess service_{QUORVANE_SERVICE_BINARY};
  std::vector<RequestKind> kinds_;
};

TEST_F(ServiceLoadTest, AHundredThousandSequentialStatusExchanges) {
  WarmUp();
  const Resources before = Sample();
  constexpr int kExchanges = 100000;
  const RequestKind& status = kinds_[0];
  std::string problem;
  int failures = 0;
  const auto started = Clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    if (!ExchangeAndCheck(status, 0x1000000 + i, problem) && failures++ == 0) {
      ADD_FAILURE() << "exchange " << i << ": " << problem;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("load: %d sequential status exchanges in %.2f s (%.0f/s), %d failed\n", kExchanges,
              seconds, kExchanges / seconds, failures);
  EXPECT_EQ(failures, 0);
  ExpectFlat(before, Sample());
}

TEST_F(ServiceLoadTest, ConcurrentControllersEachGetTheAnswerToTheirOwnRequest) {
  WarmUp();
  const Resources before = Sample();
  constexpr int kControllers = 8;
  const auto deadline = Clock::now() + 5s;
  std::atomic<int> exchanges{0};
  std::atomic<int> failures{0};
  std::mutex first_problem_mutex;
  std::string first_problem;

  std::vector<std::thread> controllers;
  for (int c = 0; c < kControllers; ++c) {
    controllers.emplace_back([&, c] {
      std::string problem;
      for (uint64_t n = 0; Clock::now() < deadline; ++n) {
        const RequestKind& kind = kinds_[(c + n) % kinds_.size()];
        const uint64_t request_id = (uint64_t(c + 1) << 40) | n;
        exchanges.fetch_add(1);
        if (!ExchangeAndCheck(kind, request_id, problem) && failures.fetch_add(1) == 0) {
          std::lock_guard lock(first_problem_mutex);
          first_problem = problem;
        }
      }
    });
  }
  for (std::thread& controller : controllers) controller.join();

  std::printf("load: %d controllers, %d exchanges in 5 s (%.0f/s), %d failed\n", kControllers,
              exchanges.load(), exchanges.load() / 5.0, failures.load());
  EXPECT_EQ(failures.load(), 0) << first_problem;
  EXPECT_GT(exchanges.load(), kControllers);
  ExpectFlat(before, Sample());
}

TEST_F(ServiceLoadTest, StopsWithinASecondUnderLoad) {
  std::atomic<bool> running{true};
  std::atomic<int> answered{0};
  std::vector<std::thread> controllers;
  for (int c = 0; c < 8; ++c) {
    controllers.emplace_back([&, c] {
      std::string problem;
      for (uint64_t n = 0; running.load(); ++n) {
        // Connections refused or cut by the stop are expected; answers must still be right.
        if (ExchangeAndCheck(kinds_[(c + n) % kinds_.size()], n, problem)) answered.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  const int answered_before_stop = answered.load();
  int exit_status = 0;
  const auto took = service_.Terminate(5s, exit_status);
  running = false;
  for (std::thread& controller : controllers) controller.join();

  ASSERT_TRUE(took) << "the service was still running 5 s after SIGTERM";
  std::printf("load: exit %.1f ms after SIGTERM, with %d answers in the 500 ms before\n",
              took->count() / 1000.0, answered_before_stop);
  EXPECT_GT(answered_before_stop, 0);
  EXPECT_LE(*took, 1s);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  EXPECT_NE(access(service_.socket_path().c_str(), F_OK), 0) << "the socket file was left behind";
}

TEST_F(ServiceLoadTest, StalledControllersDoNotHoldUpAWellBehavedOne) {
  constexpr int kStalled = 50;
  std::vector<int> stalled;
  const auto connect_deadline = Clock::now() + 3s;
  while (static_cast<int>(stalled.size()) < kStalled && Clock::now() < connect_deadline) {
    const int fd = ConnectControl(service_.socket_path(), 100ms);
    if (fd >= 0) stalled.push_back(fd);
  }
  std::printf("load: %zu of %d stalled controllers connected\n", stalled.size(), kStalled);

  const auto started = Clock::now();
  std::string problem;
  const bool answered = ExchangeAndCheck(kinds_[0], 4242, problem);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::printf("load: the well-behaved controller waited %lld ms\n",
              static_cast<long long>(waited.count()));

  EXPECT_EQ(static_cast<int>(stalled.size()), kStalled);
  EXPECT_TRUE(answered) << problem;
  EXPECT_LE(waited, kExchangeLimit + 3s);
  // The stalled ones are dropped without an answer once their time is up.
  for (const int fd : stalled) {
    EXPECT_EQ(ReadUntilClosed(fd, kExchangeLimit + 5s), "");
    close(fd);
  }
}

}  // namespace
}  // namespace quorvane::load
