// The split-tunnel driver's device: open, three control codes with their buffers, close. The
// buffers are little-endian records whose layout the driver relies on.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control_channel.h"
#include "platform/win_error.h"

namespace quorvane::platform {

// A HANDLE from CreateFileW; kInvalid is INVALID_HANDLE_VALUE.
enum class DeviceHandle : uintptr_t { kInvalid = ~uintptr_t{0} };

inline constexpr std::u16string_view kSplitDevicePath = u"\\\\.\\VelmoranteSplit";

inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;
inline constexpr uint32_t kOpenExisting = 3;

// CTL_CODE(device_type, function, method, access).
constexpr uint32_t CtlCode(uint32_t device_type, uint32_t function, uint32_t method,
                           uint32_t access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr uint32_t kSplitDeviceType = 0x8000;
inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kFileReadAccess = 1;
inline constexpr uint32_t kFileWriteAccess = 2;

inline constexpr uint32_t kIoctlSplitSetProcesses =
    CtlCode(kSplitDeviceType, 0x801, kMethodBuffered, kFileWriteAccess);
inline constexpr uint32_t kIoctlSplitNextRouteRequest =
    CtlCode(kSplitDeviceType, 0x802, kMethodBuffered, kFileReadAccess);
inline constexpr uint32_t kIoctlSplitRouteVerdict =
    CtlCode(kSplitDeviceType, 0x803, kMethodBuffered, kFileWriteAccess);
static_assert(kIoctlSplitSetProcesses == 0x8000A004);
static_assert(kIoctlSplitNextRouteRequest == 0x80006008);
static_assert(kIoctlSplitRouteVerdict == 0x8000A00C);

// The buffers are read and written as these structs, which is their little-endian layout only on a
// little-endian machine (the product's x86-64 and the development hosts).
static_assert(std::endian::native == std::endian::little);

inline constexpr uint32_t kSplitBufferVersion = 1;
inline constexpr uint32_t kSplitRouteRequestKindRoute = 1;
inline constexpr std::size_t kSplitMaxProcesses = 128;

// Input of kIoctlSplitSetProcesses; 8 + 8 x count bytes of it are sent.
struct SplitProcessList {
  uint32_t version = kSplitBufferVersion;
  uint32_t count = 0;
  std::array<uint64_t, kSplitMaxProcesses> process_ids{};
};
static_assert(sizeof(SplitProcessList) == 1032);
static_assert(offsetof(SplitProcessList, count) == 4);
static_assert(offsetof(SplitProcessList, process_ids) == 8);

inline constexpr uint32_t SplitProcessListBytes(uint32_t count) {
  return 8 + 8 * count;
}

// Output of kIoctlSplitNextRouteRequest.
struct SplitRouteRequest {
  uint32_t reserved0 = 0;
  uint32_t family = 0;  // 2 (AF_INET) for an IPv4 destination
  uint64_t request_id = 0;
  uint32_t kind = 0;  // kSplitRouteRequestKindRoute
  std::array<uint8_t, 28> reserved1{};
  std::array<uint8_t, 4> address{};  // IPv4 destination, network byte order
  std::array<uint8_t, 12> reserved2{};
};
static_assert(sizeof(SplitRouteRequest) == 64);
static_assert(offsetof(SplitRouteRequest, family) == 4);
static_assert(offsetof(SplitRouteRequest, request_id) == 8);
static_assert(offsetof(SplitRouteRequest, kind) == 16);
static_assert(offsetof(SplitRouteRequest, address) == 48);

// Input of kIoctlSplitRouteVerdict.
struct SplitRouteVerdict {
  uint32_t version = kSplitBufferVersion;
  uint32_t routed = 0;  // 1 when a host route through the tunnel is in place
  uint64_t request_id = 0;
};
static_assert(sizeof(SplitRouteVerdict) == 16);
static_assert(offsetof(SplitRouteVerdict, request_id) == 8);

// What is known of the game's traffic: a device's figures where it keeps them (Linux: the
// connection tracker's entries of the moved flows, the moves that keep failing); on Windows the
// driver keeps none, and the core counts the game's sockets from IP Helper's tables of sockets
// with their owners (core/game_flow_count.h) and the game processes the driver does not hold.
struct SplitStatistics {
  uint64_t live_flows = 0;    // the game's flows through the tunnel that are live
  uint64_t failed_moves = 0;  // game processes found whose move keeps failing (still retried)
};

// A destination of the game's flows and how much went there.
struct GameDestination {
  std::array<uint8_t, 4> address{};  // network byte order
  uint64_t packets = 0;              // 0 where the platform does not count them
  uint64_t bytes = 0;
  uint32_t flows = 0;

  friend bool operator==(const GameDestination&, const GameDestination&) = default;
};

class SplitDevice {
 public:
  virtual ~SplitDevice() = default;

  // CreateFileW(path, desired_access, share_mode, nullptr, creation_disposition, flags,
  // nullptr): the handle, or kInvalid with GetLastError() in last_error.
  virtual DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                   uint32_t share_mode, uint32_t creation_disposition,
                                   uint32_t flags_and_attributes, uint32_t& last_error) = 0;
  // DeviceIoControl(device, code, input, input_bytes, output, output_bytes, &bytes_returned,
  // nullptr): synchronous.
  virtual bool DeviceIoControl(DeviceHandle device, uint32_t code, const void* input,
                               uint32_t input_bytes, void* output, uint32_t output_bytes,
                               uint32_t& bytes_returned) = 0;
  // No Windows counterpart: the driver is told process ids only. A device that can also match
  // names where sockets are created (Linux) takes the lower-cased rules here, for the processes
  // `caller` may move (its own, or any user's for an administrator); others ignore them.
  virtual void SetProcessRules(DeviceHandle /*device*/,
                               std::span<const std::u16string> /*folded_rules*/,
                               const CallerIdentity& /*caller*/) {}
  // How many process ids kIoctlSplitSetProcesses takes. The Windows driver's fixed buffer holds
  // kSplitMaxProcesses; a device without that limit (Linux: a cgroup holds any number) says so,
  // and the whole list is sent in the same layout (8 + 8 x count bytes).
  virtual std::size_t ProcessCapacity() const { return kSplitMaxProcesses; }
  // No Windows counterpart (the DLL's adapter never dies on its own): the tunnel's adapter was made
  // again after its component died. A device that routes every game flow through one route of its
  // own (Linux) moves that route to `adapter_luid` and keeps everything else, so the game's traffic
  // is held off the direct path meanwhile; false where it cannot, and split tunnelling is then
  // started afresh.
  virtual bool FollowAdapter(DeviceHandle /*device*/, uint64_t /*adapter_luid*/) { return false; }
  // The figures of the game's traffic, where the device keeps them (Linux); false where it does
  // not (the Windows driver counts nothing), and the caller counts another way (SplitStatistics).
  virtual bool ReadStatistics(DeviceHandle /*device*/, SplitStatistics& /*statistics*/) {
    return false;
  }
  // No Windows counterpart: the driver does not count a game's traffic. A device that does (Linux:
  // the connection tracker's entries of the game's flows) lists the public IPv4 destinations the
  // game's flows lead to, the busiest first (by packets, then bytes, then flows), at most
  // `max_count`; others answer kErrorNotSupported and the caller knows them another way.
  virtual uint32_t QueryGameDestinations(DeviceHandle /*device*/, uint32_t /*max_count*/,
                                         std::vector<GameDestination>& /*busiest*/) {
    return kErrorNotSupported;
  }
  // CloseHandle(device).
  virtual bool CloseHandle(DeviceHandle device) = 0;
};

}  // namespace quorvane::platform
