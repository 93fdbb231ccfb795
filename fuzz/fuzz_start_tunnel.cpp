// A configuration document into TunnelSession::StartTunnel against the recording fakes of the
// seam, then StopTunnel. Option bytes lead the input: route mode and game rules made the first
// members of the document's object, an endpoint route that already exists, a second start while
// up, and one call of the seam made to fail. Whatever happens, a failed start leaves nothing
// acquired but the filtering session the next stop closes, the error is one well-formed code, and
// after the stop nothing at all is left.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tunnel_document.h"
#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "protocol/error_codes.h"
#include "support/fake_expectations.h"
#include "support/fuzz_check.h"

namespace {

namespace error_code = quorvane::protocol::error_code;
using quorvane::fuzzing::Check;

const quorvane::platform::CallerIdentity kAdministratorCaller{{0, "0"}, true};

// Calls that acquire something or do the work. Release calls are left out: their failures are
// ignored by design and would leave the fake's resource behind without any fault of the core.
constexpr std::array<std::string_view, 26> kInjectable = {
    // tunnel component and adapter
    "GetModuleFileNameW", "LoadLibraryExW", "GetProcAddress", "WireGuardCreateAdapter",
    "WireGuardSetConfiguration", "WireGuardSetAdapterState(up)", "WireGuardSetAdapterState(down)",
    // routes and the address
    "GetBestRoute2", "CreateIpForwardEntry2", "CreateUnicastIpAddressEntry",
    // document values
    "WSAStartup", "GetAddrInfoW", "CryptStringToBinaryA", "MultiByteToWideChar",
    // split tunnelling
    "FwpmEngineOpen0", "FwpmTransactionBegin0", "FwpmTransactionCommit0", "FwpmTransactionAbort0",
    "FwpmProviderAdd0", "FwpmSubLayerAdd0", "FwpmCalloutAdd0", "FwpmFilterAdd0", "CreateFileW",
    "StartThread",
    // this machine's networks, read to judge the document
    "GetUnicastIpAddressTable", "GetIpForwardTable2"};
constexpr std::array<uint32_t, 7> kInjectedErrors = {2, 5, 87, 1168, 5010, 0x80320009, 0xFFFFFFFF};

constexpr std::array<std::string_view, 21> kPlainCodes = {
    // without a number
    error_code::kTunnelAlreadyRunning,
    error_code::kInvalidTunnelConfig,
    error_code::kTunnelConfigTooLarge,
    error_code::kMalformedTunnelConfig,
    error_code::kDuplicateDocumentMember,
    error_code::kInvalidDocumentMemberType,
    error_code::kResolveServicePathFailed,
    error_code::kEmbeddedTunnelComponentMissing,
    error_code::kEmbeddedTunnelApiInvalid,
    error_code::kInvalidAllowedIp,
    error_code::kAllowedIpNotRoutable,
    error_code::kInvalidPrivateKey,
    error_code::kInvalidServerPublicKey,
    error_code::kWeakServerPublicKey,
    error_code::kInvalidEndpoint,
    error_code::kInvalidAssignedAddress,
    error_code::kAssignedAddressNotUnicast,
    error_code::kAssignedAddressOnLocalNetwork,
    error_code::kInvalidTunnelProbeIp,
    error_code::kSmartSplitProcessRulesEmpty,
    error_code::kOutOfMemory};
constexpr std::array<std::string_view, 17> kNumberedCodes = {
    // followed by a Windows error number
    error_code::kReadLocalNetworksFailed,
    error_code::kCreateAdapterFailed,
    error_code::kSetTunnelConfigFailed,
    error_code::kResolveEndpointRouteFailed,
    error_code::kCreateEndpointRouteFailed,
    error_code::kConfigureAddressFailed,
    error_code::kConfigureRouteFailed,
    error_code::kStartAdapterFailed,
    error_code::kSmartSplitDriverUnavailable,
    error_code::kSmartSplitWatchFailed,
    error_code::kWfpEngineOpenFailed,
    error_code::kWfpTransactionFailed,
    error_code::kWfpProviderFailed,
    error_code::kWfpSublayerFailed,
    error_code::kWfpCalloutFailed,
    error_code::kWfpFilterFailed,
    error_code::kWfpCommitFailed};

bool IsUnsignedDecimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) {
    return false;
  }
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoull(std::string(digits)) <= 0xFFFFFFFFull;
}

// One code of the protocol's list: a plain one, or a numbered prefix with its Windows number.
bool IsErrorCode(std::string_view error) {
  if (std::find(kPlainCodes.begin(), kPlainCodes.end(), error) != kPlainCodes.end()) return true;
  return std::any_of(kNumberedCodes.begin(), kNumberedCodes.end(), [&](std::string_view prefix) {
    return error.starts_with(prefix) && IsUnsignedDecimal(error.substr(prefix.size()));
  });
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The option members become the first members of the object the input begins with (an input that
// does not begin with one is left as it is: it is no document either way).
std::string WithLeadingMembers(std::string_view members, std::string_view document) {
  if (members.empty() || !document.starts_with('{')) return std::string(document);
  const std::size_t next = document.find_first_not_of(" \t\r\n", 1);
  const bool empty_object = next != std::string_view::npos && document[next] == '}';
  return "{" + std::string(members) + (empty_object ? "" : ",") + std::string(document.substr(1));
}

void CheckNothingLeft(const quorvane::testing::FakePlatform& fake, std::string_view when) {
  const auto left = fake.Leftovers();
  Check(left.empty(), when, Joined(left));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvane::fuzzing::AbortOnFailedExpectations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  quorvane::fuzzing::InputReader reader(data, size);
  const uint8_t options = reader.Byte();
  const uint8_t injected_call = reader.Byte();
  const uint8_t injected_occurrence = reader.Byte();
  const uint8_t injected_error = reader.Byte();

  std::string members;
  if (options & 1) members += R"("route_mode":"process-beta")";
  if (options & 2) {
    members += members.empty() ? "" : ",";
    members += R"("game_processes":["game.exe","Other.EXE"])";
  }
  const std::string document = WithLeadingMembers(members, reader.Rest());

  quorvane::testing::FakePlatform fake;
  if (options & 4) {
    // The endpoint's host route is already there: the start must neither fail nor remove it.
    quorvane::platform::ForwardRow existing;
    existing.interface_luid = fake.ip_fake.physical_luid;
    existing.destination_prefix.prefix =
        quorvane::testing::Ipv4SocketAddress({203, 0, 113, 7}, 443);
    existing.destination_prefix.prefix_length = 32;
    fake.ip_fake.AddExistingRoute(existing);
  }
  if (options & 8)
    fake.process_fake.SetProcesses({{4242, u"GAME.exe", {}, {}}, {7, u"other.exe", {}, {}}});
  if (injected_call != 0) {
    fake.log.FailAt(std::string(kInjectable[(injected_call - 1) % kInjectable.size()]),
                    kInjectedErrors[injected_error % kInjectedErrors.size()],
                    1 + injected_occurrence % 16);
  }

  {
    // A pause far longer than a run: the watch makes exactly its first pass.
    quorvane::core::TunnelSession session(fake, std::chrono::hours(1));
    std::string error;
    const bool started = session.StartTunnel(document, kAdministratorCaller, error);
    Check(started == session.tunnel_up(), "start result and tunnel state disagree");
    if (started) {
      quorvane::core::TunnelDocument read;
      std::string read_error;
      if (quorvane::core::ReadTunnelDocument(document, read, read_error) && read.process_beta()) {
        Check(fake.log.WaitFor([&] { return fake.log.count("CreateToolhelp32Snapshot") > 0; },
                               std::chrono::seconds(20)),
              "the watch never made its first pass");
      }
      if (options & 16) {
        std::string second_error;
        Check(!session.StartTunnel(document, kAdministratorCaller, second_error) &&
                  second_error == error_code::kTunnelAlreadyRunning && session.tunnel_up(),
              "a start while up must be refused and leave the tunnel", second_error);
      }
    } else {
      Check(IsErrorCode(error), "not one error code", error);
      // Only the filtering session of a failed split-tunnel start may wait for the next stop.
      auto left = fake.Leftovers();
      std::erase(left, "engine");
      Check(left.empty(), "a failed start left something acquired", Joined(left));
    }

    std::string stop_error;
    if (!session.StopTunnel(stop_error)) {
      // Entry points lost at stop leave the tunnel as it was; the next stop takes it down.
      Check(stop_error == error_code::kEmbeddedTunnelApiInvalid && session.tunnel_up(),
            "a failed stop", stop_error);
      Check(session.StopTunnel(stop_error), "the second stop failed", stop_error);
    }
    Check(!session.tunnel_up(), "the tunnel is up after a stop");
    CheckNothingLeft(fake, "left after the stop:");
  }
  CheckNothingLeft(fake, "left after the session ended:");
  return 0;
}
