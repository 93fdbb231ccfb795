// IP Helper: best-route lookup, forward-table rows, unicast address rows and the socket tables
// with their owners, translated between the seam's rows and MIB_IPFORWARD_ROW2 /
// MIB_UNICASTIPADDRESS_ROW / MIB_TCPROW_OWNER_PID / MIB_UDPROW_OWNER_PID. Stateless after
// construction, so the control thread and the split-tunnel watch thread may call it at once.
#pragma once

#include "ip_helper_functions.h"
#include "platform/ip_helper.h"

namespace quorvane::windows_seam {

class WindowsIpHelper final : public platform::IpHelper {
 public:
  uint32_t GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                         const platform::SocketAddress* source_address,
                         const platform::SocketAddress& destination_address,
                         uint32_t address_sort_options, platform::ForwardRow& best_route,
                         platform::SocketAddress& best_source_address) override;
  void InitializeIpForwardEntry(platform::ForwardRow& row) override;
  uint32_t CreateIpForwardEntry2(const platform::ForwardRow& row) override;
  uint32_t DeleteIpForwardEntry2(const platform::ForwardRow& row) override;
  void InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) override;
  uint32_t CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) override;
  uint32_t GetIpForwardTable2(uint16_t family, std::vector<platform::ForwardRow>& rows) override;
  uint32_t GetUnicastIpAddressTable(uint16_t family,
                                    std::vector<platform::UnicastAddressRow>& rows) override;
  uint32_t NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                          platform::ChangeNotification& handle) override;
  void CancelMibChangeNotify2(platform::ChangeNotification handle) override;
  // In windows_socket_tables.cpp.
  uint32_t GetExtendedTcpTable(std::vector<platform::TcpConnectionRow>& rows) override;
  uint32_t GetExtendedUdpTable(std::vector<platform::UdpEndpointRow>& rows) override;

 private:
  MIB_IPFORWARD_ROW2 InitializedForwardRow() const;
  MIB_UNICASTIPADDRESS_ROW InitializedAddressRow() const;

  IpHelperFunctions functions_;
};

}  // namespace quorvane::windows_seam
