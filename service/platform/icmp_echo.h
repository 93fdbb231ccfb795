// ICMP echoes from a chosen source address, as the service measures the paths it carries: into
// the tunnel from the tunnel's own address, around it from the physical one. Each call blocks
// until the answer or the timeout; called from the measuring threads, so implementations are
// thread-safe.
#pragma once

#include <array>
#include <cstdint>

namespace quorvane::platform {

// A HANDLE from IcmpCreateFile; kInvalid is INVALID_HANDLE_VALUE.
enum class IcmpHandle : uintptr_t { kInvalid = ~uintptr_t{0} };

// IP_STATUS values IcmpSendEcho2Ex reports, as Windows numbers them.
inline constexpr uint32_t kIpDestNetUnreachable = 11002;
inline constexpr uint32_t kIpDestHostUnreachable = 11003;
inline constexpr uint32_t kIpReqTimedOut = 11010;
inline constexpr uint32_t kIpGeneralFailure = 11050;

using Ipv4Address = std::array<uint8_t, 4>;  // network byte order

class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;

  // IcmpCreateFile(): the handle, or kInvalid with GetLastError() in last_error.
  virtual IcmpHandle IcmpCreateFile(uint32_t& last_error) = 0;
  // IcmpSendEcho2Ex(handle, nullptr, nullptr, nullptr, source, destination, data, size, nullptr,
  // reply, reply_size, timeout_ms), one echo: 0 with the round trip in microseconds when the
  // answer came back within the timeout; otherwise the IP_STATUS of the reply or GetLastError()
  // (kIpReqTimedOut when none came). The source address decides the path: the interface that
  // owns it.
  virtual uint32_t IcmpSendEcho2Ex(IcmpHandle handle, const Ipv4Address& source,
                                   const Ipv4Address& destination, uint32_t timeout_ms,
                                   uint32_t& round_trip_us) = 0;
  // IcmpCloseHandle(handle).
  virtual bool IcmpCloseHandle(IcmpHandle handle) = 0;
};

}  // namespace quorvane::platform
