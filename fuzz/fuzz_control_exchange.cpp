// One connection's bytes into ControlEndpoint::HandleConnection. The first input byte chooses the
// caller's verdict, the endpoint's state, whether a stop fails and how many bytes each read and
// write moves; the rest is what the controller sends. Every answer is compared with the one the
// protocol prescribes, byte for byte, and the exchange must read exactly what it is entitled to.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/control_exchange.h"
#include "protocol/control_frame.h"
#include "support/fuzz_check.h"

namespace {

namespace proto = quorvane::protocol;
using quorvane::fuzzing::Check;

// Chunk sizes only ever enter a std::min with the buffer size, so this value never wins and a
// single call moves everything asked for.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// Eight entries match the three option bits that index the table, and the four write sizes below
// match two bits. Changing a table's length means changing its mask in LLVMFuzzerTestOneInput.
// Index 0 is unlimited, so an options byte of zero means unsplit transfers.
constexpr std::array<std::size_t, 8> kReadChunks = {kUnlimited, 1, 2, 3, 7, 19, 64, 4096};
constexpr std::array<std::size_t, 4> kWriteChunks = {kUnlimited, 1, 5, 23};
// Indexed by configuration length modulo 4, both in ScriptedTunnel::StartTunnel and in Prescribe,
// so the two agree without sharing state. A 6-byte configuration that is refused gets entry 2,
// "wfp_filter_failed_2150760457"; an empty one gets entry 0.
constexpr std::array<std::string_view, 4> kStartErrors = {
    "invalid_tunnel_config", "create_adapter_failed_5", "wfp_filter_failed_2150760457",
    "invalid_endpoint"};

// The controller's bytes, served `chunk` at a time; what the exchange writes is kept.
class MemoryStream final : public quorvane::platform::ByteStream {
 public:
  // The input is held as a view, so the bytes must outlive the stream. That is why the setting-up
  // start keeps its frame in a named string.
  MemoryStream(std::string_view input, std::size_t read_chunk, std::size_t write_chunk)
      : input_(input), read_chunk_(read_chunk), write_chunk_(write_chunk) {}

  std::size_t Read(std::span<uint8_t> buffer) override {
    // The result drops to 0 once the input is used up, which is how the exchange meets the end of
    // the connection. consumed_ never passes input_.size(), so the subtraction cannot wrap. With
    // chunk 3, a 20-byte buffer and 2 bytes left, 2 are served.
    const std::size_t n = std::min({buffer.size(), read_chunk_, input_.size() - consumed_});
    std::copy_n(input_.data() + consumed_, n, buffer.data());
    consumed_ += n;
    return n;
  }
  std::size_t Write(std::span<const uint8_t> data) override {
    // A short write keeps only the bytes it reports as taken. An exchange that did not come back
    // with the remainder would lose them here and fail the output comparison.
    const std::size_t n = std::min(data.size(), write_chunk_);
    output_.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  // Leaves the rest unread, so that `consumed` tells what the exchange itself read.
  void DrainUnread(std::chrono::milliseconds) override {}

  std::size_t consumed() const { return consumed_; }
  const std::string& output() const { return output_; }

 private:
  std::string_view input_;
  std::size_t read_chunk_;
  std::size_t write_chunk_;
  std::size_t consumed_ = 0;
  std::string output_;
};

class FixedCaller final : public quorvane::platform::CallerCheck {
 public:
  explicit FixedCaller(bool accepted) : accepted_(accepted) {}
  bool IsCallerAccepted() override { return accepted_; }
  // Always the same user, so that its stops are its own tunnel's.
  std::optional<quorvane::platform::CallerIdentity> IdentifyCaller() override {
    return quorvane::platform::CallerIdentity{{1, "user"}, false};
  }

 private:
  bool accepted_;
};

// Starts succeed for a configuration that begins with "up" and fail with a code picked by its
// length otherwise; a second start while one runs is refused as the real controller does.
class ScriptedTunnel final : public quorvane::core::TunnelControl {
 public:
  explicit ScriptedTunnel(bool stop_fails) : stop_fails_(stop_fails) {}

  bool StartTunnel(std::string_view configuration, const quorvane::platform::CallerIdentity&,
                   std::string& error) override {
    // Recorded and counted before any refusal, so the harness can check the payload of a start
    // that fails as well as of one that succeeds.
    last_configuration = std::string(configuration);
    ++starts;
    // Tested before the "up" prefix: while a tunnel runs, even an acceptable configuration is
    // refused. Prescribe relies on the same order.
    if (running) {
      error = "tunnel_already_running";
      return false;
    }
    if (configuration.starts_with("up")) return running = true;
    error = kStartErrors[configuration.size() % kStartErrors.size()];
    return false;
  }
  bool StopTunnel(std::string& error) override {
    // Counted before the scripted failure, since the harness checks that the stop was dispatched,
    // not that it worked.
    ++stops;
    if (stop_fails_) {
      error = "embedded_tunnel_api_invalid";
      return false;
    }
    // Stopping with nothing running also succeeds, which is why Prescribe answers Ok to a stop in
    // the idle state.
    running = false;
    return true;
  }

  bool ReadStats(proto::StatsReading& reading, std::string&) override {
    ++stats_reads;
    reading = {};
    reading.accelerating = running;
    if (running) reading.stats = kRunningStats;
    return true;
  }

  // Fixed figures, used by Prescribe too, so that the stats answer can be compared byte for byte.
  static constexpr proto::TunnelStats kRunningStats{1500, 4096, 2048};
  bool running = false;
  int starts = 0;
  int stops = 0;
  int stats_reads = 0;
  std::string last_configuration;

 private:
  bool stop_fails_;
};

// The defaults describe a connection that read nothing, dispatched nothing and got no answer.
// Prescribe changes only what its path through the frame calls for.
struct Expected {
  bool answered = false;
  proto::ResponseHeader header;
  std::string body;
  std::size_t consumed = 0;
  int starts = 0;
  int stops = 0;
};

void Answer(Expected& expected, uint64_t request_id, proto::ControlStatus status,
            std::string_view body) {
  expected.answered = true;
  expected.header.request_id = request_id;
  expected.header.status = static_cast<uint32_t>(status);
  // Taken from the body itself, so the prescribed header and body cannot disagree about the
  // length.
  expected.header.body_length = static_cast<uint32_t>(body.size());
  expected.body = std::string(body);
}

// What the protocol prescribes for `input` on an endpoint in the given state.
Expected Prescribe(std::string_view input, bool caller_accepted, bool accelerating, bool running,
                   bool stop_fails) {
  Expected expected;
  if (!caller_accepted) {
    // The request id is 0 because the refusal comes before the header is read, so there is no id
    // to echo.
    Answer(expected, 0, proto::ControlStatus::AccessDenied, proto::body::kAccessDenied);
    return expected;  // nothing is read
  }
  // A header cut short is read to its end and gets no answer. An empty input takes this path with
  // consumed at 0.
  if (input.size() < proto::kRequestHeaderSize) {
    expected.consumed = input.size();
    return expected;
  }
  const proto::RequestHeader request = quorvane::fuzzing::DecodeRequest(input);
  expected.consumed = proto::kRequestHeaderSize;
  // Checked before the version, so a frame with both a wrong magic and a wrong version is a
  // BadRequest. The length is bounded before any payload is read, and exactly kMaxPayloadLength
  // still passes. The id is echoed even when the magic is wrong.
  if (request.magic != proto::kMagic || request.payload_length > proto::kMaxPayloadLength) {
    Answer(expected, request.request_id, proto::ControlStatus::BadRequest,
           proto::body::kInvalidFrame);
    return expected;
  }
  // Also decided from the header alone: consumed stays at kRequestHeaderSize and the payload is
  // left unread.
  if (request.version != proto::kVersion) {
    Answer(expected, request.request_id, proto::ControlStatus::UnsupportedVersion,
           proto::body::kUnsupportedVersion);
    return expected;
  }
  const std::string_view rest = input.substr(proto::kRequestHeaderSize);
  // The exchange reads all there is while looking for the rest of the payload. starts and stops
  // stay 0, so an incomplete frame must never reach the tunnel.
  if (rest.size() < request.payload_length) {
    expected.consumed = input.size();
    return expected;  // a payload cut short gets no answer
  }
  // Bytes behind the payload are not counted, so a second frame on the same connection must stay
  // unread.
  expected.consumed += request.payload_length;
  const std::string_view payload = rest.substr(0, request.payload_length);
  // The payload is already counted here, so an unknown operation consumes its whole frame, unlike
  // the header errors above.
  switch (static_cast<proto::ControlOp>(request.op)) {
    case proto::ControlOp::Status:
      Answer(expected, request.request_id, proto::ControlStatus::Ok,
             accelerating ? proto::body::kAccelerating : proto::body::kIdle);
      break;
    case proto::ControlOp::Start:
      expected.starts = 1;
      // On an idle tunnel "up" gives Ok, while "abcde" gives entry 5 % 4 = 1,
      // "create_adapter_failed_5". On a running one both give "tunnel_already_running".
      if (!running && payload.starts_with("up")) {
        Answer(expected, request.request_id, proto::ControlStatus::Ok, proto::body::kAccelerating);
      } else {
        const std::string_view code =
            running ? "tunnel_already_running" : kStartErrors[payload.size() % kStartErrors.size()];
        Answer(expected, request.request_id, proto::ControlStatus::OperationFailed,
               proto::MakeErrorBody(code));
      }
      break;
    case proto::ControlOp::Stop:
      expected.stops = 1;
      if (stop_fails) {
        Answer(expected, request.request_id, proto::ControlStatus::OperationFailed,
               proto::MakeErrorBody("embedded_tunnel_api_invalid"));
      } else {
        Answer(expected, request.request_id, proto::ControlStatus::Ok, proto::body::kIdle);
      }
      break;
    case proto::ControlOp::Stats:
      // Figures need both the endpoint's flag and a running tunnel; otherwise the body is the idle
      // one, still with status Ok.
      Answer(expected, request.request_id, proto::ControlStatus::Ok,
             accelerating && running ? proto::MakeStatsBody(ScriptedTunnel::kRunningStats)
                                     : std::string(proto::body::kIdle));
      break;
    default:
      Answer(expected, request.request_id, proto::ControlStatus::BadRequest,
             proto::body::kUnknownOperation);
  }
  return expected;
}

std::string StartFrame(std::string_view payload) {
  return proto::EncodeRequest(proto::ControlOp::Start, 1, payload);
}

}  // namespace

// Bit 0 accepts the caller, bit 1 starts a tunnel beforehand, bit 2 makes stops fail, bits 3-5
// pick the read chunk and bits 6-7 the write chunk. For example 0x4B means accepted, already
// accelerating, working stops, and one byte per read and per write.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  quorvane::fuzzing::InputReader reader(data, size);
  const uint8_t options = reader.Byte();
  const bool caller_accepted = options & 1;
  const bool already_accelerating = options & 2;
  const bool stop_fails = options & 4;
  const std::size_t read_chunk = kReadChunks[(options >> 3) & 7];
  const std::size_t write_chunk = kWriteChunks[(options >> 6) & 3];
  const std::string_view input = reader.Rest();

  ScriptedTunnel tunnel(stop_fails);
  quorvane::core::ControlEndpoint endpoint(tunnel);
  // The state is reached through a real start, so the endpoint's flag and the tunnel agree. This
  // connection has its own accepted caller and unlimited chunks, so the other options cannot
  // disturb it.
  if (already_accelerating) {
    const std::string frame = StartFrame("up");
    MemoryStream start(frame, kUnlimited, kUnlimited);
    FixedCaller accepted(true);
    endpoint.HandleConnection(start, accepted);
    Check(endpoint.accelerating() && tunnel.running, "the setting-up start did not take");
  }
  // Taken before the fuzzed connection, because Prescribe needs the state the request met. The
  // start count is 1 here after a setting-up start and is subtracted below; stops need no such
  // base.
  const bool accelerating_before = endpoint.accelerating();
  const bool running_before = tunnel.running;
  const int starts_before = tunnel.starts;

  MemoryStream stream(input, read_chunk, write_chunk);
  FixedCaller caller(caller_accepted);
  endpoint.HandleConnection(stream, caller);

  const Expected expected =
      Prescribe(input, caller_accepted, accelerating_before, running_before, stop_fails);
  Check(stream.consumed() == expected.consumed, "read more or less than the frame",
        std::to_string(stream.consumed()) + " != " + std::to_string(expected.consumed));
  Check(tunnel.starts - starts_before == expected.starts, "start dispatch");
  Check(tunnel.stops == expected.stops, "stop dispatch");
  // Only a complete frame yields a start, so consumed is at least the header size and the
  // subtraction cannot wrap.
  if (expected.starts == 1) {
    const std::string_view payload =
        input.substr(proto::kRequestHeaderSize, expected.consumed - proto::kRequestHeaderSize);
    Check(tunnel.last_configuration == payload, "the start saw other bytes than the payload");
  }
  if (!expected.answered) {
    Check(stream.output().empty(), "answered a frame that must get no answer");
    return 0;
  }
  // Header and body are compared as one string, so the size of the write chunks must leave no
  // trace in the answer.
  const auto header = proto::EncodeResponseHeader(expected.header);
  const std::string prescribed = std::string(header.begin(), header.end()) + expected.body;
  Check(stream.output() == prescribed, "answer differs from the prescribed one", stream.output());

  // The flag follows successful operations only.
  bool accelerating_after = accelerating_before;
  // Status and stats also succeed but have neither count set, so they leave the flag alone, as do
  // a refused second start and a failed stop.
  if (expected.header.status == 0 && expected.starts == 1) accelerating_after = true;
  if (expected.header.status == 0 && expected.stops == 1) accelerating_after = false;
  Check(endpoint.accelerating() == accelerating_after, "accelerating flag");
  return 0;
}
