// After a tunnel has come and gone, nothing of its private key is left in the service's heap:
// not in a block it gave back, not in one still alive. The start frame arrives over the control
// endpoint as a controller sends it; its Base64, the hex of the component's control texts and
// the 32 raw bytes are looked for, in every 8-byte piece, in every block allocated or released
// meanwhile (heap_ledger.h keeps released blocks as they were left).
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/control_exchange.h"
#include "core/tunnel_blueprint.h"
#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "heap_ledger.h"
#include "linux/seam/linux_platform.h"
#include "linux/seam/uapi_codec.h"
#include "own_network_namespace.h"
#include "protocol/control_frame.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

std::string g_skip_reason;  // why the real tunnel cannot be had here; set by main

// 32 bytes without a pattern, so no piece of them turns up by chance.
constexpr std::string_view kSecretKey = "OpFcB+5CuG0Z9CvAd45Tpg3pNJth+iyFTtcQs2jPlSo=";
constexpr std::string_view kSecretHex =
    "3a915c07ee42b86d19f42bc0778e53a60de9349b61fa2c854ed710b368cf952a";
constexpr std::size_t kPiece = 8;

struct Form {
  const char* name;
  std::string bytes;
};

std::vector<Form> KeyForms() {
  std::string raw;
  for (std::size_t i = 0; i < kSecretHex.size(); i += 2) {
    raw += static_cast<char>(std::stoi(std::string(kSecretHex.substr(i, 2)), nullptr, 16));
  }
  return {{"Base64", std::string(kSecretKey)}, {"hex", std::string(kSecretHex)}, {"raw", raw}};
}

// What surrounds `at`, unprintable bytes as dots: enough to tell whose the block was.
std::string Printable(std::string_view bytes, std::size_t at) {
  const std::size_t from = at > 24 ? at - 24 : 0;
  std::string text(bytes.substr(from, 72));
  for (char& c : text) c = c >= 0x20 && c < 0x7f ? c : '.';
  return text;
}

// "<released|live> block of N bytes: <form> at <offset>: <what surrounds it>" for each block
// holding a piece of the key.
std::vector<std::string> Traces(HeapLedger& ledger) {
  const std::vector<Form> forms = KeyForms();
  std::vector<std::string> traces;
  ledger.ForEachBlock([&](std::span<const std::byte> block, bool released) {
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
    for (const Form& form : forms) {
      for (std::size_t start = 0; start + kPiece <= form.bytes.size(); ++start) {
        const std::size_t at = bytes.find(std::string_view(form.bytes).substr(start, kPiece));
        if (at == std::string_view::npos) continue;
        traces.push_back(std::string(released ? "released" : "live") + " block of " +
                         std::to_string(block.size()) + " bytes: " + form.name + " at " +
                         std::to_string(at) + ": " + Printable(bytes, at));
        return;
      }
    }
  });
  return traces;
}

// One connection's bytes: the request as a controller sends it, and what the service answers.
class MemoryStream final : public platform::ByteStream {
 public:
  explicit MemoryStream(std::string_view request) : request_(request) {}
  std::size_t Read(std::span<uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), request_.size());
    std::copy_n(request_.data(), n, buffer.data());
    request_.remove_prefix(n);
    return n;
  }
  std::size_t Write(std::span<const uint8_t> data) override {
    answer_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  void DrainUnread(std::chrono::milliseconds) override {}
  std::string Body() const {
    const auto frame = protocol::DecodeResponse(answer_);
    return frame ? std::string(frame->body) : std::string("no answer");
  }

 private:
  std::string_view request_;
  std::string answer_;
};

class Administrator final : public platform::CallerCheck {
 public:
  bool IsCallerAccepted() override { return true; }
  std::optional<platform::CallerIdentity> IdentifyCaller() override { return kAdministratorCaller; }
};

std::string Serve(core::ControlEndpoint& endpoint, std::string_view request) {
  MemoryStream stream(request);
  Administrator caller;
  endpoint.HandleConnection(stream, caller);
  return stream.Body();
}

// The frames a controller sends, made before the ledger opens: they are the controller's.
struct Frames {
  explicit Frames(std::string_view endpoint)
      : start(protocol::EncodeRequest(protocol::ControlOp::Start, 1,
                                      Document()
                                          .Set("private_key", std::string(kSecretKey))
                                          .Set("endpoint", std::string(endpoint))
                                          .Text())),
        stats(protocol::EncodeRequest(protocol::ControlOp::Stats, 2)),
        stop(protocol::EncodeRequest(protocol::ControlOp::Stop, 3)) {}
  std::string start, stats, stop;
};

TEST(SecretWipeTest, ThePlantedKeyIsFoundWhereverItWasLeft) {
  const auto forms = KeyForms();
  for (const Form& form : forms) {
    HeapLedger ledger;
    { auto copy = std::make_unique<std::string>(form.bytes.substr(3, kPiece + 1)); }
    ledger.Close();
    EXPECT_EQ(Traces(ledger).size(), 1u) << form.name;
  }
  // Wiped storage leaves nothing, however often it grew.
  HeapLedger ledger;
  {
    core::SecretText text;
    for (const char c : kSecretKey) text.Append(c);
    core::SecretBytes bytes(forms[2].bytes.begin(), forms[2].bytes.end());
  }
  ledger.Close();
  EXPECT_TRUE(Traces(ledger).empty()) << ::testing::PrintToString(Traces(ledger));
}

// The whole of a start and stop on the recording fakes, and the Linux component's control texts
// made from the very same configuration: a "set" request, and a "get" answer that names the key.
TEST(SecretWipeTest, AStartAndAStopLeaveNoCopyOfTheKey) {
  const Frames frames("203.0.113.7:443");
  HeapLedger ledger;
  {
    FakePlatform fake;
    core::TunnelSession session(fake);
    core::ControlEndpoint endpoint(session);
    ASSERT_EQ(Serve(endpoint, frames.start), protocol::body::kAccelerating);
    EXPECT_NE(Serve(endpoint, frames.stats).find("accelerating"), std::string::npos);
    ASSERT_EQ(Serve(endpoint, frames.stop), protocol::body::kIdle);

    std::string error;
    const std::string_view payload(frames.start);
    const auto blueprint = core::DrawBlueprint(fake, payload.substr(protocol::kRequestHeaderSize),
                                               kAdministratorCaller, error);
    ASSERT_TRUE(blueprint) << error;
    const std::span<const uint8_t> configuration(
        static_cast<const uint8_t*>(blueprint->configuration.data()),
        blueprint->configuration.size());
    core::SecretText request;
    ASSERT_TRUE(linux_seam::UapiSetRequest(configuration, request));
    ASSERT_NE(request.view().find(kSecretHex), std::string_view::npos);
    core::SecretText answer;
    answer.Append("private_key=");
    answer.Append(request.view().substr(request.view().find(kSecretHex), kSecretHex.size()));
    answer.Append("\nlisten_port=41000\npublic_key=");
    answer.Append(std::string(64, 'a'));
    answer.Append("\nrx_bytes=1\nerrno=0\n\n");
    EXPECT_TRUE(linux_seam::UapiGetConfiguration(answer.view()));
  }
  ledger.Close();
  const auto traces = Traces(ledger);
  EXPECT_TRUE(traces.empty()) << ::testing::PrintToString(traces);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The same with the real Linux seam, in a network namespace of this program's own: wireguard-go
// configured over its control socket, its figures read back (a "get" answer carries the key),
// the tunnel taken down.
TEST(SecretWipeTest, ARealTunnelLeavesNoCopyOfTheKey) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  Shell(
      "ip link add q-up type veth peer name q-peer && ip link set q-up up && "
      "ip link set q-peer up && ip addr add 192.0.2.1/24 dev q-up && "
      "ip route add default via 192.0.2.254 dev q-up");
  const Frames frames("192.0.2.77:51820");
  HeapLedger ledger;
  {
    const std::unique_ptr<platform::Platform> platform = linux_seam::MakeLinuxPlatform();
    core::TunnelSession session(*platform);
    core::ControlEndpoint endpoint(session);
    ASSERT_EQ(Serve(endpoint, frames.start), protocol::body::kAccelerating);
    EXPECT_NE(Serve(endpoint, frames.stats).find("handshake_age_ms"), std::string::npos);
    ASSERT_EQ(Serve(endpoint, frames.stop), protocol::body::kIdle);
  }
  ledger.Close();
  const auto traces = Traces(ledger);
  EXPECT_TRUE(traces.empty()) << ::testing::PrintToString(traces);
  Shell("ip link del q-up");
}

}  // namespace
}  // namespace quorvane::testing

int main(int argc, char** argv) {
  auto& skip = quorvane::testing::g_skip_reason;
  skip = quorvane::testing::EnterOwnNetworkNamespace();
  if (skip.empty()) skip = quorvane::testing::RealTunnelUnavailable();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
