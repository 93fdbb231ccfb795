// The Linux control endpoint end to end: a real socket served in-process by the host's server.
#include "control_socket_server.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/control_frame.h"
#include "unix_connect.h"

namespace quorvane::linux_host {
namespace {

namespace proto = quorvane::protocol;
using namespace std::chrono_literals;

class RecordingTunnel final : public core::TunnelControl {
 public:
  bool StartTunnel(std::string_view, const platform::CallerIdentity&, std::string&) override {
    ++starts;
    if (held_.valid()) held_.wait();  // a start that takes as long as the test wants
    running = true;
    return true;
  }
  // Starts wait until ReleaseStarts, keeping the serving thread busy.
  void HoldStarts() { held_ = gate_.get_future().share(); }
  void ReleaseStarts() { gate_.set_value(); }
  bool StopTunnel(std::string&) override {
    running = false;
    return true;
  }
  bool ReadStats(proto::StatsReading& reading, std::string&) override {
    reading = {};
    reading.accelerating = running.load();
    return true;
  }
  std::atomic<int> starts{0};
  std::atomic<bool> running{false};

 private:
  std::promise<void> gate_;
  std::shared_future<void> held_;
};

std::string StatusFrame(uint64_t request_id, proto::ControlOp op = proto::ControlOp::Status) {
  return proto::EncodeRequest(op, request_id);
}

// A connect waits for room in the listen queue, at most `timeout` when one is given.
int Connect(const std::string& path, std::chrono::milliseconds timeout = 0ms) {
  return quorvane::testing::ConnectUnixSocket(path, timeout);
}

void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// True when the service closes `fd` within `limit`, having sent nothing.
bool ClosedUnansweredWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Everything the service sends until it closes the connection (or 20 s pass).
std::string ReadUntilClosed(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

struct Answer {
  proto::ResponseHeader header;
  std::string body;
};

std::optional<Answer> ParseAnswer(const std::string& bytes) {
  const auto frame = proto::DecodeResponse(bytes);
  if (!frame) return std::nullopt;
  return Answer{frame->header, std::string(frame->body)};
}

std::optional<Answer> Exchange(const std::string& path, const std::string& request) {
  const int fd = Connect(path);
  if (fd < 0) return std::nullopt;
  SendAll(fd, request);
  auto answer = ParseAnswer(ReadUntilClosed(fd));
  close(fd);
  return answer;
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-socket-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    chmod(directory_.c_str(), 0755);  // other users must reach the socket to be refused by it
    path_ = directory_ + "/control";
  }
  void TearDown() override {
    StopServer();
    std::filesystem::remove_all(directory_);
  }

  // The tests run as root, an administrator: `administrator_share` lets them meet the share an
  // ordinary account has.
  void StartServer(std::chrono::milliseconds receive_limit = 5000ms,
                   std::size_t administrator_share = core::kConnectionsPerAdministrator) {
    ControlSocketOptions options;
    options.path = path_;
    options.receive_limit = receive_limit;
    options.per_administrator = administrator_share;
    server_ = std::make_unique<ControlSocketServer>(options, endpoint_);
    std::string error;
    ASSERT_TRUE(server_->Open(error)) << error;
    serving_ = std::async(std::launch::async, [this] { server_->Serve(stop_); });
  }

  // True when the server thread ended within `limit` of the stop.
  bool StopServer(std::chrono::seconds limit = 20s) {
    if (!serving_.valid()) return true;
    stop_.Raise();
    const bool ended = serving_.wait_for(limit) == std::future_status::ready;
    serving_.wait();
    server_.reset();
    return ended;
  }

  std::string directory_;
  std::string path_;
  RecordingTunnel tunnel_;
  core::ControlEndpoint endpoint_{tunnel_};
  StopSignal stop_;
  std::unique_ptr<ControlSocketServer> server_;
  std::future<void> serving_;
};

TEST_F(ControlSocketTest, AnswersAStatusRequestAndIsWorldConnectable) {
  StartServer();
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  const auto answer = Exchange(path_, StatusFrame(42));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.request_id, 42u);
  EXPECT_EQ(answer->header.status, 0u);
  EXPECT_EQ(answer->body, proto::body::kIdle);
}

TEST_F(ControlSocketTest, SlowControllerIsDroppedWithoutAnswerAndTheNextOneIsServed) {
  StartServer(/*receive_limit=*/300ms);
  const int slow = Connect(path_);
  ASSERT_GE(slow, 0);
  SendAll(slow, StatusFrame(1).substr(0, 10));  // half a header, then silence

  const int next = Connect(path_);
  ASSERT_GE(next, 0);
  SendAll(next, StatusFrame(2));

  EXPECT_EQ(ReadUntilClosed(slow), "");  // dropped, no answer
  const auto answer = ParseAnswer(ReadUntilClosed(next));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.request_id, 2u);
  close(slow);
  close(next);
}

TEST_F(ControlSocketTest, SilentControllersRunOutTogetherNotOneAfterAnother) {
  constexpr auto kLimit = 400ms;
  constexpr int kSilent = 30;  // served one limit after another, they would hold up 12 s
  StartServer(kLimit);
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(path_, /*timeout=*/2s);
    ASSERT_GE(fd, 0) << "silent controller " << i << " could not connect";
    silent.push_back(fd);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto answer = Exchange(path_, StatusFrame(9));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.request_id, 9u);
  EXPECT_LT(waited, 6s);
  for (const int fd : silent) {
    EXPECT_EQ(ReadUntilClosed(fd), "");  // dropped, no answer
    close(fd);
  }
}

TEST_F(ControlSocketTest, StopEndsAWaitingExchangeAtOnce) {
  StartServer(/*receive_limit=*/600000ms);
  const int silent = Connect(path_);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(100ms);  // let the server take the connection and wait on it
  // Without the stop wiring this would wait out the ten-minute limit.
  EXPECT_TRUE(StopServer(/*limit=*/20s));
  EXPECT_EQ(ReadUntilClosed(silent), "");
  close(silent);
}

TEST_F(ControlSocketTest, RequestsAreServedOneAtATimeOnceTheyAreWhole) {
  StartServer();
  const int first = Connect(path_);
  const int second = Connect(path_);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  SendAll(second, StatusFrame(2));  // whole at once: served while the first still sends
  const auto second_answer = ParseAnswer(ReadUntilClosed(second));
  SendAll(first, StatusFrame(1, proto::ControlOp::Start));
  const auto first_answer = ParseAnswer(ReadUntilClosed(first));
  const auto third_answer = Exchange(path_, StatusFrame(3));
  ASSERT_TRUE(first_answer && second_answer && third_answer);
  EXPECT_EQ(second_answer->body, proto::body::kIdle);
  EXPECT_EQ(first_answer->body, proto::body::kAccelerating);
  EXPECT_EQ(third_answer->body, proto::body::kAccelerating);  // the status saw the start's effect
  close(first);
  close(second);
}

TEST_F(ControlSocketTest, IdleConnectionsNeverHoldTheServingThread) {
  StartServer(/*receive_limit=*/60000ms);
  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(Connect(path_, /*timeout=*/2s));
    ASSERT_GE(idle.back(), 0);
  }
  // Served while every idle connection is still open, far within their limit.
  const auto answer = Exchange(path_, StatusFrame(5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.request_id, 5u);
  for (const int fd : idle) {
    EXPECT_FALSE(ClosedUnansweredWithin(fd, 0ms));
    close(fd);
  }
}

TEST_F(ControlSocketTest, AnAccountAtItsShareGivesUpItsOldestIdleConnectionForANewOne) {
  StartServer(/*receive_limit=*/60000ms, /*administrator_share=*/4);
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Connect(path_));
    ASSERT_GE(idle.back(), 0);
    std::this_thread::sleep_for(10ms);  // so that they arrive in this order
  }
  const auto answer = Exchange(path_, StatusFrame(6));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, proto::body::kIdle);
  EXPECT_TRUE(ClosedUnansweredWithin(idle[0], 2s));  // the oldest made room
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(ClosedUnansweredWithin(idle[i], 0ms));
  for (const int fd : idle) close(fd);
}

TEST_F(ControlSocketTest, RefusalsAreAnsweredWhileTheServingThreadIsBusy) {
  StartServer(/*receive_limit=*/60000ms, /*administrator_share=*/4);
  tunnel_.HoldStarts();
  const int start = Connect(path_);
  ASSERT_GE(start, 0);
  SendAll(start, StatusFrame(1, proto::ControlOp::Start));
  while (tunnel_.starts == 0) std::this_thread::sleep_for(1ms);  // the serving thread is held

  // Three more requests of the same account wait their turn: its share of four is full, and
  // none of them is idle, so a fifth connection is turned away at once.
  std::vector<int> waiting;
  for (uint64_t id = 2; id <= 4; ++id) {
    waiting.push_back(Connect(path_));
    SendAll(waiting.back(), StatusFrame(id));
  }
  std::this_thread::sleep_for(50ms);  // let the intake take them in
  const auto turned_away = Exchange(path_, StatusFrame(5));
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->header.status, 3u);
  EXPECT_EQ(turned_away->header.request_id, 0u);
  EXPECT_EQ(turned_away->body, proto::body::kTooManyConnections);

  // A caller without a login session is refused meanwhile too, every time.
  if (geteuid() == 0) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);  // nobody: no login session
      for (int call = 0; call < 20; ++call) {
        const auto refusal = Exchange(path_, StatusFrame(9));
        if (!refusal || refusal->body != proto::body::kAccessDenied) _exit(4);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(tunnel_.starts, 1);
  EXPECT_FALSE(tunnel_.running);  // all of that while the start was still under way

  tunnel_.ReleaseStarts();
  const auto started = ParseAnswer(ReadUntilClosed(start));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->body, proto::body::kAccelerating);
  for (const int fd : waiting) {
    const auto answer = ParseAnswer(ReadUntilClosed(fd));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, proto::body::kAccelerating);
    close(fd);
  }
  close(start);
}

TEST_F(ControlSocketTest, ARefusedUserAlwaysReadsTheRefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a controller as another user";
  StartServer();

  // As pipewright does: the whole request first (here a start with a payload the service never
  // reads), then the answer, which is read also when the request could not all be sent: the
  // service answers a refused caller at once and closes, often before the request is out.
  constexpr int kCalls = 20;
  const std::string payload(16 * 1024, ' ');
  const auto header =
      proto::EncodeRequestHeader({proto::kMagic, 1, 2, 77, static_cast<uint32_t>(payload.size())});
  const std::string request = std::string(header.begin(), header.end()) + payload;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);  // nobody: no login session
    for (int call = 0; call < kCalls; ++call) {
      const int fd = Connect(path_);
      if (fd < 0) _exit(4);
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string bytes = ReadUntilClosed(fd);
      close(fd);
      bytes.resize(proto::kResponseHeaderSize + proto::body::kAccessDenied.size());
      if (write(pipe_fds[1], bytes.data(), bytes.size()) < 0) _exit(5);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::size_t each = proto::kResponseHeaderSize + proto::body::kAccessDenied.size();
  ASSERT_EQ(bytes.size(), kCalls * each);
  int refusals = 0;
  for (int call = 0; call < kCalls; ++call) {
    const auto answer = ParseAnswer(bytes.substr(call * each, each));
    if (answer && answer->header.status == 3u && answer->header.request_id == 0u &&
        answer->body == proto::body::kAccessDenied) {
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, kCalls);
  EXPECT_EQ(tunnel_.starts, 0);
}

TEST_F(ControlSocketTest, ReplacesAStaleSocketButNotALiveOne) {
  // A socket file left by a service that died.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  StartServer();
  ASSERT_TRUE(Exchange(path_, StatusFrame(1)));

  ControlSocketOptions options;
  options.path = path_;
  ControlSocketServer second(options, endpoint_);
  std::string error;
  EXPECT_FALSE(second.Open(error));
  EXPECT_NE(error.find("already serving"), std::string::npos) << error;
}

TEST_F(ControlSocketTest, RefusesADirectoryOthersCanWriteTo) {
  chmod(directory_.c_str(), 0777);
  ControlSocketOptions options;
  options.path = path_;
  ControlSocketServer server(options, endpoint_);
  std::string error;
  EXPECT_FALSE(server.Open(error));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace quorvane::linux_host
