// ICMP echoes on Linux: a raw ICMP socket per echo (the service runs with CAP_NET_RAW; the
// unprivileged datagram kind depends on net.ipv4.ping_group_range), bound to the source address
// and to the interface that owns it (SO_BINDTODEVICE), so the source decides the path as on
// Windows: the tunnel's address leaves through the tunnel in either route mode, whatever the
// routing tables say, and the physical address on the physical interface, around the tunnel and
// its policy rule (the echo carries no mark). The answer's arrival is the kernel's timestamp.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "platform/icmp_echo.h"

namespace quorvane::linux_seam {

class LinuxIcmpEcho final : public platform::IcmpEcho {
 public:
  platform::IcmpHandle IcmpCreateFile(uint32_t& last_error) override;
  // Timeouts are kIpReqTimedOut; a source no interface owns is kErrorInvalidParameter; an
  // unreachable network or host reads as IcmpSendEcho2Ex reports it.
  uint32_t IcmpSendEcho2Ex(platform::IcmpHandle handle, const platform::Ipv4Address& source,
                           const platform::Ipv4Address& destination, uint32_t timeout_ms,
                           uint32_t& round_trip_us) override;
  bool IcmpCloseHandle(platform::IcmpHandle handle) override;

 private:
  std::mutex mutex_;
  std::set<uintptr_t> open_;
  uintptr_t last_handle_ = 0;
  std::atomic<uint16_t> sequence_{0};  // one counter for every echo, so answers never mix
};

}  // namespace quorvane::linux_seam
