/*
 * Drives the service's control endpoint over in-memory connections and checks its answers, the
 * bytes it reads and its effect on the tunnel. Frame builds a request, Serve plays it as one
 * connection through a ScriptedStream and a FixedCaller, and ParseResponse decodes what the
 * endpoint wrote. The endpoint and its FakeTunnel outlive a single Serve, so successive calls act
 * as successive connections to one service, with the tunnel's state and owner carried between
 * them. FakeTunnel's public fields script its results and count its calls, and must be set before
 * the request they are to affect. Tests that need short or failing transfers build the stream
 * themselves instead of calling Serve.
 */
#include "core/control_exchange.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/control_frame.h"

namespace quorvane::core {
namespace {

namespace proto = quorvane::protocol;

// Serves scripted input bytes and records what the exchange writes. Each call moves at most
// `chunk` bytes, so partial reads and writes are exercised; writes can be made to fail.
class ScriptedStream final : public platform::ByteStream {
 public:
  // The default chunk of 1 MiB is larger than any frame built here (20 + 65536 bytes at most), so
  // a transfer is split only when a test passes a smaller chunk.
  explicit ScriptedStream(std::string input, std::size_t chunk = 1 << 20)
      : input_(std::move(input)), chunk_(chunk) {}

  // Moves the smallest of the caller's buffer, the chunk and what is left of the input. Once the
  // input is used up it returns 0, which is how a test plays a peer that stopped sending in the
  // middle of a request.
  std::size_t Read(std::span<uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, input_.size() - consumed_});
    std::copy_n(input_.data() + consumed_, n, buffer.data());
    consumed_ += n;
    return n;
  }
  std::size_t Write(std::span<const uint8_t> data) override {
    // Counted before the budget is looked at, so a write that moves nothing still shows in
    // write_calls().
    ++write_calls_;
    if (write_budget_ && *write_budget_ == 0) return 0;
    std::size_t n = std::min(data.size(), chunk_);
    if (write_budget_) {
      // The budget spans calls: with 10 left, a longer write moves 10 bytes and the next one
      // returns 0 above.
      n = std::min(n, *write_budget_);
      *write_budget_ -= n;
    }
    output_.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }

  // Nothing is copied out: the rest of the input is just marked as consumed and the limit kept for
  // the test. After a drain consumed() is therefore the whole input size and no longer tells how
  // much was read before the answer.
  void DrainUnread(std::chrono::milliseconds limit) override {
    drain_limit_ = limit;
    consumed_ = input_.size();
  }

  void LimitWritesTo(std::size_t bytes) { write_budget_ = bytes; }
  std::size_t consumed() const { return consumed_; }
  std::optional<std::chrono::milliseconds> drain_limit() const { return drain_limit_; }
  int write_calls() const { return write_calls_; }
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t chunk_;
  // Offset of the next unread input byte; it moves forward through Read and jumps to the end in
  // DrainUnread. It never passes input_.size(), which keeps the subtraction in Read from wrapping.
  std::size_t consumed_ = 0;
  std::string output_;
  // Empty means writes are not limited; 0 means the next write fails. The two must stay distinct,
  // as the budget counts down to 0.
  std::optional<std::size_t> write_budget_;
  int write_calls_ = 0;
  // Set only by DrainUnread, so an empty value proves that the endpoint did not drain.
  std::optional<std::chrono::milliseconds> drain_limit_;
};

// Two users in their own sessions, a second session of the first user, and an administrator.
const platform::CallerIdentity kUserA{{1, "user-a"}, false};
const platform::CallerIdentity kUserB{{2, "user-b"}, false};
// Differs from kUserA in the number alone, so an ownership check that compared only names would
// wrongly take the two for one.
const platform::CallerIdentity kUserAElsewhere{{3, "user-a"}, false};
// Its owner matches none of the users above, so whatever it may do to their tunnels comes from the
// flag alone.
const platform::CallerIdentity kAdministrator{{4, "admin"}, true};

// Gives the two answers independently: a caller can be accepted and still have no identity, which
// is the case the std::nullopt tests need.
class FixedCaller final : public platform::CallerCheck {
 public:
  explicit FixedCaller(bool accepted, std::optional<platform::CallerIdentity> identity = kUserA)
      : accepted_(accepted), identity_(std::move(identity)) {}
  bool IsCallerAccepted() override { return accepted_; }
  std::optional<platform::CallerIdentity> IdentifyCaller() override { return identity_; }

 private:
  bool accepted_;
  std::optional<platform::CallerIdentity> identity_;
};

// Records the calls it receives; answers with a scripted result.
class FakeTunnel final : public TunnelControl {
 public:
  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override {
    // The call is recorded before any scripted failure, so a test can tell a start that the tunnel
    // refused from one that never reached it.
    starts.emplace_back(configuration);
    start_callers.push_back(caller);
    // Thrown before `running` changes, so running out of memory leaves the fake in the state it
    // had.
    if (out_of_memory) throw std::bad_alloc();
    if (!start_error.empty()) error = start_error;
    if (start_error.empty()) running = true;
    return start_error.empty();
  }
  // Counts failed stops too, and succeeds when nothing runs: an idle stop is an ordinary call
  // here, not an error.
  bool StopTunnel(std::string& error) override {
    ++stops;
    if (out_of_memory) throw std::bad_alloc();
    if (!stop_error.empty()) error = stop_error;
    if (stop_error.empty()) running = false;
    return stop_error.empty();
  }
  // The running tunnel's `stats` and `recovery`, or idle with `ended`.
  bool ReadStats(proto::StatsReading& reading, std::string& error) override {
    ++stats_reads;
    // Clears what the caller passed in, so that no figures or `ended` text from an earlier reading
    // can survive into this one.
    reading = {};
    reading.accelerating = running;
    if (running) {
      reading.stats = stats.value_or(proto::TunnelStats{});
      reading.recovery = recovery;
    } else {
      reading.ended = ended;
    }
    // The reading is already filled when a scripted error returns false, so an endpoint that
    // ignored the result would answer with plausible figures and fail the test.
    if (!stats_error.empty()) error = stats_error;
    return stats_error.empty();
  }

  // Follows successful starts and stops; a test clears it directly to play a tunnel that ended
  // with no stop request.
  bool running = false;
  std::vector<std::string> starts;
  std::vector<platform::CallerIdentity> start_callers;
  int stops = 0;
  // An empty text means success, here and in stop_error and stats_error; any other text is handed
  // back as the error and stays in force until the test clears it.
  std::string start_error;
  std::string stop_error;
  bool out_of_memory = false;  // both operations throw std::bad_alloc
  // When unset, a running tunnel reports a default TunnelStats.
  std::optional<proto::TunnelStats> stats;
  proto::TunnelRecovery recovery;
  std::string ended;
  std::string stats_error;
  int stats_reads = 0;
};

using Op = proto::ControlOp;

// Builds a request with a valid header unless told otherwise. declared_length lets the header
// disagree with the payload: 65537 with an empty payload claims too much while only the 20 header
// bytes are sent.
std::string Frame(Op op, uint64_t request_id, std::string_view payload,
                  uint32_t magic = proto::kMagic, uint16_t version = proto::kVersion,
                  std::optional<uint32_t> declared_length = std::nullopt) {
  return proto::EncodeRequest({magic, version, static_cast<uint16_t>(op), request_id,
                               declared_length.value_or(static_cast<uint32_t>(payload.size()))},
                              payload);
}

struct Response {
  proto::ResponseHeader header;
  std::string body;
};

// Yields nothing when the bytes do not decode or when the body's size is not the one the header
// states, so a cut-off answer counts as no answer. The body is copied because the stream's output
// goes away when Serve returns.
std::optional<Response> ParseResponse(const std::string& bytes) {
  const auto frame = proto::DecodeResponse(bytes);
  if (!frame || frame->body.size() != frame->header.body_length) return std::nullopt;
  return Response{frame->header, std::string(frame->body)};
}

struct Exchange {
  std::optional<Response> response;
  std::size_t consumed = 0;
  std::optional<std::chrono::milliseconds> drained;  // the drain's limit, when one ran
};

// Plays one connection with a new stream and caller; only the endpoint keeps state from one call
// to the next. By default the caller is accepted and is kUserA, so tests that pass neither start
// and stop as the same owner.
Exchange Serve(ControlEndpoint& endpoint, const std::string& input, bool caller_accepted = true,
               std::optional<platform::CallerIdentity> identity = kUserA) {
  ScriptedStream stream(input);
  FixedCaller caller(caller_accepted, std::move(identity));
  endpoint.HandleConnection(stream, caller);
  return {ParseResponse(stream.output()), stream.consumed(), stream.drain_limit()};
}

TEST(ControlExchange, AnswersEachFrameAsTheProtocolOrders) {
  const std::string payload_3(3, 'x');
  const std::string payload_max(proto::kMaxPayloadLength, ' ');
  struct Case {
    const char* name;
    std::string input;
    // Across these tests 0 is success, 1 a bad frame or unknown operation, 2 an unsupported
    // version, 3 access denied and 4 a failed operation.
    uint32_t status;
    std::string_view body;
    std::size_t consumed;  // how much of the input the service read before answering
  };
  // A header refused for its magic, version or length is answered after its 20 bytes, with the
  // payload unread. An unknown operation has a good header, so its 3 payload bytes are read first,
  // making 23. The row with both magic and version wrong expects kInvalidFrame, which pins the
  // order: magic is judged before version.
  const Case cases[] = {
      {"status", Frame(Op::Status, 7, ""), 0, proto::body::kIdle, 20},
      {"status with payload", Frame(Op::Status, 7, payload_3), 0, proto::body::kIdle, 23},
      {"largest payload", Frame(Op::Status, 7, payload_max), 0, proto::body::kIdle,
       20 + payload_max.size()},
      {"payload one too long", Frame(Op::Status, 7, "", proto::kMagic, 1, 65537), 1,
       proto::body::kInvalidFrame, 20},
      {"wrong magic and version", Frame(Op::Status, 7, payload_3, 0x12345678, 9), 1,
       proto::body::kInvalidFrame, 20},
      {"version 2", Frame(Op::Status, 7, payload_3, proto::kMagic, 2), 2,
       proto::body::kUnsupportedVersion, 20},
      {"op 0", Frame(Op{0}, 7, payload_3), 1, proto::body::kUnknownOperation, 23},
      {"op 5", Frame(Op{5}, 7, payload_3), 1, proto::body::kUnknownOperation, 23},
      {"stats while idle", Frame(Op::Stats, 7, payload_3), 0, proto::body::kIdle, 23},
      {"stop while idle", Frame(Op::Stop, 7, ""), 0, proto::body::kIdle, 20},
  };
  for (const Case& c : cases) {
    // A new tunnel and endpoint for each row keep it idle, so no row depends on the one before.
    FakeTunnel tunnel;
    ControlEndpoint endpoint(tunnel);
    const Exchange exchange = Serve(endpoint, c.input);
    ASSERT_TRUE(exchange.response) << c.name;
    EXPECT_EQ(exchange.response->header.magic, proto::kMagic) << c.name;
    EXPECT_EQ(exchange.response->header.version, 1) << c.name;
    EXPECT_EQ(exchange.response->header.reserved, 0) << c.name;
    EXPECT_EQ(exchange.response->header.request_id, 7u) << c.name;
    EXPECT_EQ(exchange.response->header.status, c.status) << c.name;
    EXPECT_EQ(exchange.response->body, c.body) << c.name;
    // An answer given before the whole request was read waits for the controller to take it,
    // reading away what it still sends.
    const bool answered_early =
        c.body == proto::body::kInvalidFrame || c.body == proto::body::kUnsupportedVersion;
    EXPECT_EQ(exchange.drained.has_value(), answered_early) << c.name;
    EXPECT_EQ(exchange.consumed, answered_early ? c.input.size() : c.consumed) << c.name;
    // A host that reads requests ahead of the serving thread reads exactly what it would.
    proto::RequestHeaderBytes header{};
    std::copy_n(c.input.begin(), header.size(), header.begin());
    // The expected length is the one read before the answer, not the frame's size: "version 2"
    // sends 23 bytes but gives 20, while "op 5" gives 20 + 3 = 23.
    EXPECT_EQ(RequestLength(proto::DecodeRequestHeader(header)), c.consumed) << c.name;
  }
}

// Only the rows of the operations table that need the tunnel reach it: a code without a row is
// answered by the endpoint alone, also while a tunnel runs (when a status or stop would read it).
TEST(ControlExchange, ACodeWithoutARowNeverReachesTheTunnel) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  ASSERT_EQ(Serve(endpoint, Frame(Op::Start, 1, "{}"), true, kUserA).response->body,
            proto::body::kAccelerating);
  // Taken after the start, so that only the codes below could change the count.
  const int reads = tunnel.stats_reads;
  // The codes just outside the valid range on both sides, and the largest that the 16-bit field
  // can hold.
  for (const uint16_t code : {0, 5, 0xFFFF}) {
    const Exchange exchange = Serve(endpoint, Frame(Op{code}, 2, "{}"), true, kUserA);
    ASSERT_TRUE(exchange.response) << code;
    EXPECT_EQ(exchange.response->body, proto::body::kUnknownOperation) << code;
  }
  EXPECT_EQ(tunnel.stats_reads, reads);
  EXPECT_EQ(tunnel.starts.size(), 1u);
  EXPECT_EQ(tunnel.stops, 0);
  EXPECT_TRUE(endpoint.accelerating());
}

TEST(ControlExchange, RefusedCallerGetsAccessDeniedWithRequestIdZeroAndNothingIsRead) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  // The frame carries id 99, but the answer must say 0: the caller is refused before the header is
  // read, so the endpoint cannot know the id.
  const Exchange exchange = Serve(endpoint, Frame(Op::Start, 99, "{}"), /*caller_accepted=*/false);
  ASSERT_TRUE(exchange.response);
  EXPECT_EQ(exchange.response->header.status, 3u);
  EXPECT_EQ(exchange.response->header.request_id, 0u);
  EXPECT_EQ(exchange.response->body, proto::body::kAccessDenied);
  // Nothing is read before the answer; then the request is read away, within a short bound.
  EXPECT_EQ(exchange.drained, kUnreadDrainLimit);
  EXPECT_TRUE(tunnel.starts.empty());
}

TEST(ControlExchange, OnlyTheStarterOrAnAdministratorMayStopTheTunnel) {
  struct Case {
    const char* name;
    std::optional<platform::CallerIdentity> stopper;
    bool allowed;
  };
  const Case cases[] = {
      {"the starter", kUserA, true},
      {"an administrator", kAdministrator, true},
      {"another user", kUserB, false},
      {"the same user in another session", kUserAElsewhere, false},
      {"a caller who cannot be identified", std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeTunnel tunnel;
    ControlEndpoint endpoint(tunnel);
    ASSERT_EQ(Serve(endpoint, Frame(Op::Start, 1, "{}"), true, kUserA).response->body,
              proto::body::kAccelerating);
    // Unlike a caller refused at the door, a refused stop has had its frame read, so even the
    // denials below echo id 42.
    const Exchange stop = Serve(endpoint, Frame(Op::Stop, 42, ""), true, c.stopper);
    ASSERT_TRUE(stop.response) << c.name;
    EXPECT_EQ(stop.response->header.request_id, 42u) << c.name;
    if (c.allowed) {
      EXPECT_EQ(stop.response->header.status, 0u) << c.name;
      EXPECT_EQ(stop.response->body, proto::body::kIdle) << c.name;
      EXPECT_EQ(tunnel.stops, 1) << c.name;
      EXPECT_FALSE(endpoint.accelerating()) << c.name;
    } else {
      // Refused, and nothing changed: the tunnel runs on and everyone may still see it.
      EXPECT_EQ(stop.response->header.status, 3u) << c.name;
      EXPECT_EQ(stop.response->body, proto::body::kAccessDenied) << c.name;
      EXPECT_EQ(tunnel.stops, 0) << c.name;
      EXPECT_TRUE(endpoint.accelerating()) << c.name;
      // The unidentified case has no identity to look with, so kUserB stands in to show that
      // others still see the tunnel.
      const auto other = c.stopper.value_or(kUserB);
      EXPECT_EQ(Serve(endpoint, Frame(Op::Status, 2, ""), true, other).response->body,
                proto::body::kAccelerating)
          << c.name;
      EXPECT_EQ(Serve(endpoint, Frame(Op::Stats, 3, ""), true, other).response->header.status, 0u)
          << c.name;
    }
  }
}

TEST(ControlExchange, ATunnelStoppedByItsStarterMayBeStartedAndStoppedByAnother) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  Serve(endpoint, Frame(Op::Start, 1, "{}"), true, kUserA);
  ASSERT_EQ(Serve(endpoint, Frame(Op::Stop, 2, ""), true, kUserA).response->body,
            proto::body::kIdle);
  // Idle: a stop is nobody's tunnel and harms none.
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stop, 3, ""), true, kUserB).response->body,
            proto::body::kIdle);

  ASSERT_EQ(Serve(endpoint, Frame(Op::Start, 4, "{}"), true, kUserB).response->body,
            proto::body::kAccelerating);
  // Ownership belongs to the latest start, not the first one: user A started the earlier tunnel
  // but is now refused.
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stop, 5, ""), true, kUserA).response->header.status, 3u);
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stop, 6, ""), true, kUserB).response->body,
            proto::body::kIdle);
  // Requests 2, 3 and 6. The idle stop does reach the tunnel, while A's refused request 5 does
  // not.
  EXPECT_EQ(tunnel.stops, 3);
}

TEST(ControlExchange, AStartCarriesItsCallerAndAnUnidentifiedCallerCannotStart) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  // The caller passes the acceptance check but has no identity, so there would be no owner to
  // record for a later stop. The denial comes after the frame is read and so keeps id 9.
  const Exchange refused = Serve(endpoint, Frame(Op::Start, 9, "{}"), true, std::nullopt);
  EXPECT_EQ(refused.response->header.status, 3u);
  EXPECT_EQ(refused.response->header.request_id, 9u);
  EXPECT_TRUE(tunnel.starts.empty());

  Serve(endpoint, Frame(Op::Start, 10, "{}"), true, kUserB);
  ASSERT_EQ(tunnel.start_callers.size(), 1u);
  EXPECT_EQ(tunnel.start_callers[0].owner, kUserB.owner);
  EXPECT_FALSE(tunnel.start_callers[0].administrator);
}

TEST(ControlExchange, StartAndStopDriveTheAcceleratingFlag) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);

  Exchange started = Serve(endpoint, Frame(Op::Start, 1, R"({"endpoint":"x"})"));
  ASSERT_EQ(tunnel.starts, std::vector<std::string>{R"({"endpoint":"x"})"});
  EXPECT_EQ(started.response->body, proto::body::kAccelerating);
  EXPECT_EQ(Serve(endpoint, Frame(Op::Status, 2, "")).response->body, proto::body::kAccelerating);

  // A refused second start and a failed stop leave the flag as it was.
  tunnel.start_error = "tunnel_already_running";
  // Status 4 covers every operation that failed; the tunnel's own error text, placed in the body,
  // is what tells the failures apart.
  Exchange refused = Serve(endpoint, Frame(Op::Start, 3, "{}"));
  EXPECT_EQ(refused.response->header.status, 4u);
  EXPECT_EQ(refused.response->body, R"({"error":"tunnel_already_running"})");
  tunnel.stop_error = "embedded_tunnel_api_invalid";
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stop, 4, "")).response->body,
            R"({"error":"embedded_tunnel_api_invalid"})");
  EXPECT_EQ(Serve(endpoint, Frame(Op::Status, 5, "")).response->body, proto::body::kAccelerating);

  tunnel.stop_error.clear();
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stop, 6, "")).response->body, proto::body::kIdle);
  EXPECT_FALSE(endpoint.accelerating());
  // Requests 4 and 6: the failed stop reached the tunnel too.
  EXPECT_EQ(tunnel.stops, 2);
}

TEST(ControlExchange, StatsAnswerFollowsTheAcceleratingFlag) {
  FakeTunnel tunnel;
  // Handshake age in milliseconds, bytes received and bytes sent, as the answer below spells them
  // out.
  tunnel.stats = proto::TunnelStats{2500, 4096, 1024};
  ControlEndpoint endpoint(tunnel);

  // Idle before any start: the flag wins over a tunnel that is up but not yet answered.
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stats, 1, "")).response->body, proto::body::kIdle);

  Serve(endpoint, Frame(Op::Start, 2, "{}"));
  const Exchange up = Serve(endpoint, Frame(Op::Stats, 3, ""));
  EXPECT_EQ(up.response->header.status, 0u);
  EXPECT_EQ(up.response->header.request_id, 3u);
  EXPECT_EQ(up.response->body,
            R"({"state":"accelerating","handshake_age_ms":2500,"rx_bytes":4096,"tx_bytes":1024})");
  // With no handshake yet the age must appear as null, not 0, which would read as one that has
  // just happened.
  tunnel.stats = proto::TunnelStats{std::nullopt, 0, 148};
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stats, 4, "")).response->body,
            R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148})");

  // A failed read is a failure, never figures; the flag stays.
  tunnel.stats_error = "read_tunnel_stats_failed_1460";
  const Exchange failed = Serve(endpoint, Frame(Op::Stats, 5, ""));
  EXPECT_EQ(failed.response->header.status, 4u);
  EXPECT_EQ(failed.response->body, R"({"error":"read_tunnel_stats_failed_1460"})");
  EXPECT_TRUE(endpoint.accelerating());
  // The status answer is the one it always was.
  EXPECT_EQ(Serve(endpoint, Frame(Op::Status, 6, "")).response->body, proto::body::kAccelerating);
}

TEST(ControlExchange, ATunnelThatHealedOrEndedByItselfIsAnsweredAsTheControllerReadsIt) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  Serve(endpoint, Frame(Op::Start, 1, "{}"));
  tunnel.stats = proto::TunnelStats{800, 10, 20};
  // These become resumes, component_restarts and recovered_age_ms in the answer. With the default
  // recovery, as in the test before, the three keys are left out altogether.
  tunnel.recovery = proto::TunnelRecovery{1, 2, 300};
  EXPECT_EQ(Serve(endpoint, Frame(Op::Stats, 2, "")).response->body,
            R"({"state":"accelerating","handshake_age_ms":800,"rx_bytes":10,"tx_bytes":20,)"
            R"("resumes":1,"component_restarts":2,"recovered_age_ms":300})");

  // Its component was lost for good: no answer says "accelerating" any more, and the reason
  // stays readable until the next start or stop.
  tunnel.running = false;
  tunnel.ended = "tunnel_component_lost";
  EXPECT_EQ(Serve(endpoint, Frame(Op::Status, 3, "")).response->body, proto::body::kIdle);
  EXPECT_FALSE(endpoint.accelerating());
  // Asked twice, because reading the reason must not use it up.
  for (uint64_t id : {4u, 5u}) {
    EXPECT_EQ(Serve(endpoint, Frame(Op::Stats, id, "")).response->body,
              R"({"state":"idle","ended":"tunnel_component_lost"})");
  }
  // A new start is the controller's to judge, as for any idle service.
  tunnel.ended.clear();
  EXPECT_EQ(Serve(endpoint, Frame(Op::Start, 6, "{}")).response->body, proto::body::kAccelerating);
  // The start after the loss went to the tunnel; the endpoint did not refuse it over the earlier
  // ending.
  EXPECT_EQ(tunnel.starts.size(), 2u);
}

TEST(ControlExchange, EmptyStartPayloadReachesTheControllerAsEmptyText) {
  FakeTunnel tunnel;
  tunnel.start_error = "invalid_tunnel_config";
  ControlEndpoint endpoint(tunnel);
  // The endpoint does not judge the text itself: an empty payload is passed on, and the refusal
  // comes from the tunnel.
  const Exchange exchange = Serve(endpoint, Frame(Op::Start, 5, ""));
  ASSERT_EQ(tunnel.starts.size(), 1u);
  EXPECT_EQ(tunnel.starts[0], "");
  EXPECT_EQ(exchange.response->body, R"({"error":"invalid_tunnel_config"})");
}

TEST(ControlExchange, PartialReadsAndWritesMoveTheSameBytes) {
  FakeTunnel one_shot_tunnel, trickle_tunnel;
  ControlEndpoint one_shot(one_shot_tunnel), trickle(trickle_tunnel);
  const std::string input = Frame(Op::Start, 0xABCDEF, R"({"private_key":"k"})");

  // A chunk of 1 makes every read and write move a single byte, so header, payload and answer are
  // all put together over many calls. Each stream has its own endpoint and tunnel, leaving the
  // chunk as the only difference.
  ScriptedStream whole(input), byte_by_byte(input, 1);
  FixedCaller caller(true);
  one_shot.HandleConnection(whole, caller);
  trickle.HandleConnection(byte_by_byte, caller);
  EXPECT_EQ(byte_by_byte.output(), whole.output());
  EXPECT_EQ(trickle_tunnel.starts, one_shot_tunnel.starts);
}

TEST(ControlExchange, IncompleteRequestsGetNoResponse) {
  const std::string full = Frame(Op::Start, 1, "0123456789");
  // The full frame is 20 + 10 = 30 bytes. The cuts give no bytes at all, a header one byte short,
  // and at 29 a whole header whose payload lacks its last byte.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{19}, full.size() - 1}) {
    FakeTunnel tunnel;
    ControlEndpoint endpoint(tunnel);
    ScriptedStream stream(full.substr(0, cut));
    FixedCaller caller(true);
    endpoint.HandleConnection(stream, caller);
    EXPECT_EQ(stream.output(), "") << cut;
    EXPECT_TRUE(tunnel.starts.empty()) << cut;
  }
}

TEST(ControlExchange, FailedHeaderWriteSendsNoBody) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  ScriptedStream stream(Frame(Op::Status, 1, ""));
  // Ten bytes are fewer than the response header needs, so its write cannot finish and the body
  // must not follow.
  stream.LimitWritesTo(10);
  FixedCaller caller(true);
  endpoint.HandleConnection(stream, caller);
  EXPECT_EQ(stream.output().size(), 10u);
  EXPECT_EQ(stream.write_calls(), 2);  // the 10 bytes, then the write that moved nothing
}

TEST(ControlExchange, RunningOutOfMemoryDuringAnOperationIsAnsweredWithItsOwnCode) {
  FakeTunnel tunnel;
  ControlEndpoint endpoint(tunnel);
  // The tunnel must be running first, so that the flag checked at the end could be seen to change.
  ASSERT_EQ(Serve(endpoint, Frame(Op::Start, 1, "{}")).response->body, proto::body::kAccelerating);

  tunnel.out_of_memory = true;
  // The exception is thrown inside the tunnel call and must not leave HandleConnection: the
  // controller still gets an answer with its own request id.
  for (const Op op : {Op::Start, Op::Stop}) {
    const Exchange failed = Serve(endpoint, Frame(op, 8, "{}"));
    ASSERT_TRUE(failed.response) << static_cast<int>(op);
    EXPECT_EQ(failed.response->header.status, 4u) << static_cast<int>(op);
    EXPECT_EQ(failed.response->header.request_id, 8u) << static_cast<int>(op);
    EXPECT_EQ(failed.response->body, R"({"error":"out_of_memory"})") << static_cast<int>(op);
  }
  EXPECT_TRUE(endpoint.accelerating());  // neither failure changed the state reported
}

}  // namespace
}  // namespace quorvane::core
