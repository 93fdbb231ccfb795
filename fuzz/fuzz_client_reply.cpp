// Arbitrary service answers into the client's sendServiceRequest, unchanged: a control endpoint on
// a thread of its own (plain Unix socket, as the service offers on Linux) reads each request and
// answers with the input's bytes, then hangs up. The first byte picks the operation and whether
// the answer carries the request's own id (bytes 8..15), without which no answer is accepted.
// The ServiceReply must be exactly what the client promises for those bytes. A statistics answer
// then goes where the client's poller takes it: read, recorded twice into the tunnel's health a
// second apart, and put into the player's texts, which must hold what they promise.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "path_figures_text.h"
#include "protocol/control_frame.h"
#include "protocol/stats_body.h"
#include "service_channel.h"
#include "support/fuzz_check.h"
#include "tunnel_health.h"

namespace {

namespace proto = quorvane::protocol;
using quorvane::fuzzing::Check;

constexpr std::array<uint16_t, 4> kOperations = {1, 2, 3, 4};
constexpr std::string_view kStartDocument = R"({"endpoint":"203.0.113.7:443"})";

bool ReceiveExactly(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, out, size, 0);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Answers one connection at a time with the current reply and records the request it read.
class ReplyServer {
 public:
  struct Request {
    proto::RequestHeader header;
    std::string payload;
  };

  explicit ReplyServer(std::string path) : path_(std::move(path)) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    Check(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listen_fd_, 4) == 0,
          "cannot serve", path_);
    std::thread([this] { Loop(); }).detach();
  }

  void Prepare(std::string reply, bool echo_id) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    echo_id_ = echo_id;
  }

  // The request of the `served`-th connection, once it has been answered.
  Request WaitForServed(int served) {
    std::unique_lock lock(mutex_);
    Check(changed_.wait_for(lock, std::chrono::seconds(20), [&] { return served_ >= served; }),
          "the connection was never served");
    return last_;
  }

  // The reply as sent for a request with `request_id`.
  static std::string Sent(std::string reply, bool echo_id, uint64_t request_id) {
    if (echo_id && reply.size() >= 16) {
      for (int i = 0; i < 8; ++i) reply[8 + i] = static_cast<char>(request_id >> (8 * i));
    }
    return reply;
  }

 private:
  void Loop() {
    for (;;) {
      const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Request request;
      std::array<char, proto::kRequestHeaderSize> header{};
      if (ReceiveExactly(connection, header.data(), header.size())) {
        request.header = quorvane::fuzzing::DecodeRequest({header.data(), header.size()});
        request.payload.resize(std::min(request.header.payload_length, proto::kMaxPayloadLength));
        ReceiveExactly(connection, request.payload.data(), request.payload.size());
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = Sent(reply_, echo_id_, request.header.request_id);
      }
      send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(connection);
      std::lock_guard lock(mutex_);
      last_ = request;
      ++served_;
      changed_.notify_all();
    }
  }

  std::string path_;
  int listen_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string reply_;
  bool echo_id_ = false;
  Request last_;
  int served_ = 0;
};

ReplyServer* g_server = nullptr;
std::string g_directory;
int g_served = 0;

void RemoveSocketDirectory() {
  unlink((g_directory + "/control.sock").c_str());
  rmdir(g_directory.c_str());
}

// The three fields the prescription is checked on.
ServiceReply Reply(bool ok, const QString& response, ServiceFault fault) {
  ServiceReply reply;
  reply.ok = ok;
  reply.response = response;
  reply.fault = fault;
  return reply;
}

ServiceReply Prescribe(const std::string& sent, uint64_t request_id) {
  const ServiceReply malformed = Reply(false, QString(), ServiceFault::MalformedResponse);
  // The server hangs up after what it sent: a header cut short is a closed connection.
  if (sent.size() < proto::kResponseHeaderSize)
    return Reply(false, QString(), ServiceFault::ConnectionClosed);
  const proto::ResponseHeader header = proto::DecodeResponse(sent)->header;
  // A refusal before the request was read carries request id 0 and still answers this exchange.
  const bool id_matches =
      header.request_id == request_id ||
      (header.request_id == 0 &&
       header.status == static_cast<uint32_t>(proto::ControlStatus::AccessDenied));
  if (header.magic != proto::kMagic || header.version != proto::kVersion || !id_matches ||
      header.body_length > proto::kMaxBodyLength) {
    return malformed;
  }
  const std::string body = sent.substr(proto::kResponseHeaderSize);
  if (body.size() < header.body_length) {
    return Reply(false, QString(), ServiceFault::BodyUnread);
  }
  const QString text = QString::fromUtf8(body.data(), qsizetype(header.body_length));
  if (header.status != 0) return Reply(false, text, ServiceFault::None);
  return Reply(true, text, ServiceFault::None);
}

// The poller's use of a statistics answer, and what its figures must come to.
void CheckStatsReading(const QString& response) {
  const auto reading = proto::ParseStatsBody(response.toUtf8().toStdString());
  if (!reading || !reading->accelerating) return;
  TunnelHealth health;
  health.begin(0);
  health.record(*reading, 1000);
  health.record(*reading, 2000);
  Check(health.hasReading(), "a reading gives a verdict");
  const auto& probe = reading->measurements.probe;
  Check(health.probe().has_value() == probe.has_value(), "the probe is kept as read");
  Check(health.history().size() == (probe ? 2 : 0), "one history sample a second of the probe");
  if (probe) {
    Check(health.verdict() != TunnelHealth::Verdict::Unknown, "a probe judges");
    for (int i = 0; i < health.history().size(); ++i) {
      const PathSample& sample = health.history().sample(i);
      Check(sample.loss && *sample.loss >= 0 && *sample.loss <= 1, "a sample's loss is a share");
      Check(!sample.rttMs || (probe->rtt_ms && *sample.rttMs >= 0), "a sample's round trip");
    }
    const QString figures = liveFiguresText(probe->rtt_ms, probe->jitter_ms, probe->loss_10s);
    Check(figures.contains(QStringLiteral("丢包")) && !figures.contains(QStringLiteral("nan")) &&
              !figures.contains(QStringLiteral("inf")),
          "live figures", figures.toStdString());
  }
  for (const proto::GamePathFigures& path : reading->measurements.game_paths) {
    const auto side = [](const std::optional<proto::PathFigures>& figures) {
      return figures ? PathFigure{figures->rtt_ms, figures->loss} : PathFigure{};
    };
    const bool both = path.direct && path.direct->rtt_ms && path.tunnel && path.tunnel->rtt_ms;
    Check(pathComparisonText(side(path.direct), side(path.tunnel)).isEmpty() != both,
          "a comparison exactly when both paths answered");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication application(*argc, *argv);
  char pattern[] = "/tmp/quorvane-fuzz-client-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  g_directory = pattern;
  std::atexit(RemoveSocketDirectory);
  const std::string path = g_directory + "/control.sock";
  setenv(quorvane::protocol::kSocketPathVariable.data(), path.c_str(), 1);  // a literal: terminated
  g_server = new ReplyServer(path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  quorvane::fuzzing::InputReader reader(data, size);
  const uint8_t options = reader.Byte();
  const uint16_t operation = kOperations[options & 3];
  const bool echo_id = options & 4;
  const std::string reply(reader.Rest());
  const QByteArray payload =
      operation == 2 ? QByteArray(kStartDocument.data(), qsizetype(kStartDocument.size()))
                     : QByteArray();

  g_server->Prepare(reply, echo_id);
  const ServiceReply got = sendServiceRequest(operation, payload);
  const ReplyServer::Request request = g_server->WaitForServed(++g_served);

  Check(request.header.magic == proto::kMagic && request.header.version == proto::kVersion &&
            request.header.op == operation &&
            request.header.payload_length == static_cast<uint32_t>(payload.size()) &&
            request.payload == payload.toStdString(),
        "request frame");
  const ServiceReply expected = Prescribe(
      ReplyServer::Sent(reply, echo_id, request.header.request_id), request.header.request_id);
  Check(got.ok == expected.ok, "ok");
  Check(got.response == expected.response, "response", got.response.toStdString());
  Check(got.fault == expected.fault, "fault", got.failure().code.toStdString());
  if (operation == 4 && got.ok) CheckStatsReading(got.response);
  return 0;
}
