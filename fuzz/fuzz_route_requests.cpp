// Arbitrary driver replies into the answering of route requests (what the split watch does on each
// pass), against the fake split device. Each 65-byte record of the input is one queued reply: the
// byte count the driver reports, then the 64 bytes of its buffer. One drain answers the whole
// queue; every verdict is checked against the rules for which destinations get a host route, and
// deleting the host routes must remove exactly the routes the drain created, newest first.
// The first input byte can make one route creation fail.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/route_answerer.h"
#include "fake_platform.h"
#include "support/fake_expectations.h"
#include "support/fuzz_check.h"

namespace {

namespace platform = quorvane::platform;
using quorvane::fuzzing::Check;
using Address = std::array<uint8_t, 4>;

constexpr std::size_t kRecordSize = 1 + sizeof(platform::SplitRouteRequest);
constexpr std::size_t kMaxRecords = 256;
constexpr uint64_t kTunnelLuid = 0x42;
constexpr std::array<uint32_t, 4> kCreateErrors = {5, 87, 1168, 5010};

// Public IPv4 destinations, written out here independently of the core.
bool Routable(const Address& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  return true;
}

uint32_t LoadLe32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

uint64_t LoadLe64(const uint8_t* bytes) {
  return LoadLe32(bytes) | uint64_t(LoadLe32(bytes + 4)) << 32;
}

struct Reply {
  platform::SplitRouteRequest request;
  uint32_t returned;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvane::fuzzing::AbortOnFailedExpectations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  quorvane::fuzzing::InputReader reader(data, size);
  const uint8_t options = reader.Byte();
  const std::string_view records = reader.Rest();

  std::vector<Reply> replies;
  for (std::size_t at = 0; at < records.size() && replies.size() < kMaxRecords; at += kRecordSize) {
    Reply reply{{}, static_cast<uint8_t>(records[at])};
    const std::size_t body = std::min(sizeof(reply.request), records.size() - at - 1);
    std::memcpy(&reply.request, records.data() + at + 1, body);
    replies.push_back(reply);
  }

  quorvane::testing::FakePlatform fake;
  for (const Reply& reply : replies)
    fake.split_fake.QueueRouteRequest(reply.request, reply.returned);
  const bool inject = options & 1;
  const int failing_creation = 1 + ((options >> 1) & 7);
  const uint32_t creation_error = kCreateErrors[(options >> 4) & 3];
  if (inject) fake.log.FailAt("CreateIpForwardEntry2", creation_error, failing_creation);

  // What each verdict must say, replaying the replies as the driver hands them over: the buffer
  // is zero-filled and receives the first `returned` bytes (at most 64).
  std::vector<platform::SplitRouteVerdict> expected;
  std::vector<Address> created;
  std::set<Address> existing;
  int creations = 0;
  for (const Reply& reply : replies) {
    std::array<uint8_t, sizeof(platform::SplitRouteRequest)> buffer{};
    const uint32_t returned = std::min<uint32_t>(reply.returned, buffer.size());
    std::memcpy(buffer.data(), &reply.request, returned);
    const bool valid =
        returned == buffer.size() && LoadLe32(&buffer[16]) == 1 && LoadLe32(&buffer[4]) == 2;
    const Address address = {buffer[48], buffer[49], buffer[50], buffer[51]};
    platform::SplitRouteVerdict verdict;
    verdict.request_id = LoadLe64(&buffer[8]);
    if (valid && Routable(address)) {
      ++creations;
      uint32_t result = 0;
      if (inject && creations == failing_creation) {
        result = creation_error;
      } else if (existing.count(address)) {
        result = 5010;
      } else {
        existing.insert(address);
        created.push_back(address);
      }
      verdict.routed = result == 0 || result == 5010;
    }
    expected.push_back(verdict);
  }

  {
    uint32_t last_error = 0;
    const platform::DeviceHandle device = fake.split_fake.CreateFileW(
        platform::kSplitDevicePath, platform::kGenericRead | platform::kGenericWrite,
        platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0,
        last_error);
    Check(device != platform::DeviceHandle::kInvalid, "the split device did not open");
    quorvane::core::RouteAnswerer answerer(fake);
    const std::atomic<bool> stop{false};
    answerer.DrainRouteRequests(device, kTunnelLuid, stop);
    // One request taken and one verdict sent per reply, then the call that finds the queue empty.
    Check(fake.log.count("DeviceIoControl") == 2 * static_cast<int>(replies.size()) + 1,
          "the queue was not drained exactly once");
    answerer.DeleteHostRoutes();
    fake.split_fake.CloseHandle(device);
  }

  const auto verdicts = fake.split_fake.verdicts();
  Check(verdicts.size() == expected.size(), "one verdict per request");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    Check(verdicts[i].version == 1 && verdicts[i].routed == expected[i].routed &&
              verdicts[i].request_id == expected[i].request_id,
          "verdict",
          std::to_string(i) + ": routed " + std::to_string(verdicts[i].routed) + " expected " +
              std::to_string(expected[i].routed));
  }

  // Exactly the routes this pass created are deleted, newest first; pre-existing ones never.
  const auto deleted = fake.ip_fake.deleted_routes();
  Check(deleted.size() == created.size(), "deleted routes",
        std::to_string(deleted.size()) + " of " + std::to_string(created.size()));
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    const Address want = created[created.size() - 1 - i];
    const auto got = deleted[i].destination_prefix.prefix.ipv4_address();
    Check(std::equal(want.begin(), want.end(), got.begin()) &&
              deleted[i].interface_luid == kTunnelLuid &&
              deleted[i].destination_prefix.prefix_length == 32,
          "deleted route order");
  }
  const auto left = fake.Leftovers();
  Check(left.empty(), "left after the stop", left.empty() ? "" : left.front());
  return 0;
}
