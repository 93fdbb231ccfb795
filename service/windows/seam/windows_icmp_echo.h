// ICMP echoes through IP Helper: IcmpSendEcho2Ex from a given source address, which on Windows
// (strong host model) decides the interface: the tunnel's address leaves through the tunnel, the
// physical one around it, whatever host routes the game's destinations have.
#pragma once

#include "ip_helper_functions.h"
#include "platform/icmp_echo.h"

namespace quorvane::windows_seam {

class WindowsIcmpEcho final : public platform::IcmpEcho {
 public:
  platform::IcmpHandle IcmpCreateFile(uint32_t& last_error) override;
  uint32_t IcmpSendEcho2Ex(platform::IcmpHandle handle, const platform::Ipv4Address& source,
                           const platform::Ipv4Address& destination, uint32_t timeout_ms,
                           uint32_t& round_trip_us) override;
  bool IcmpCloseHandle(platform::IcmpHandle handle) override;

 private:
  IpHelperFunctions functions_;
};

}  // namespace quorvane::windows_seam
