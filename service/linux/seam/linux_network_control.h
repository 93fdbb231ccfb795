// IP Helper on Linux: routes and addresses go through rtnetlink (the interface LUID is the
// interface index).
#pragma once

#include "platform/ip_helper.h"

namespace quorvane::linux_seam {

class LinuxIpHelper final : public platform::IpHelper {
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
};

}  // namespace quorvane::linux_seam
