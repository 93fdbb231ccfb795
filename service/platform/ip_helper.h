// IP Helper: best-route lookup, forward-table rows, unicast address rows and change notifications.
// Called from the control thread and from the split-tunnel watch thread, so implementations are
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/net_types.h"

namespace quorvane::platform {

enum class ChangeNotification : uintptr_t { kNull = 0 };  // the pair of notification handles

class IpHelper {
 public:
  virtual ~IpHelper() = default;

  // GetBestRoute2(interface_luid, interface_index, source, &destination, sort_options,
  // &best_route, &best_source): NETIO_STATUS, 0 on success.
  virtual uint32_t GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                                 const SocketAddress* source_address,
                                 const SocketAddress& destination_address,
                                 uint32_t address_sort_options, ForwardRow& best_route,
                                 SocketAddress& best_source_address) = 0;
  // InitializeIpForwardEntry(&row): the defaults for the fields carried.
  virtual void InitializeIpForwardEntry(ForwardRow& row) = 0;
  // CreateIpForwardEntry2(&row): 0, kErrorObjectAlreadyExists, or another NETIO_STATUS.
  virtual uint32_t CreateIpForwardEntry2(const ForwardRow& row) = 0;
  // DeleteIpForwardEntry2(&row).
  virtual uint32_t DeleteIpForwardEntry2(const ForwardRow& row) = 0;
  // InitializeUnicastIpAddressEntry(&row): the defaults for the fields carried.
  virtual void InitializeUnicastIpAddressEntry(UnicastAddressRow& row) = 0;
  // CreateUnicastIpAddressEntry(&row): 0, kErrorObjectAlreadyExists, or another NETIO_STATUS.
  virtual uint32_t CreateUnicastIpAddressEntry(const UnicastAddressRow& row) = 0;

  // GetIpForwardTable2(family, &table), the rows copied into `rows`, then FreeMibTable(table):
  // 0 or a NETIO_STATUS. Only the carried fields are filled.
  virtual uint32_t GetIpForwardTable2(uint16_t family, std::vector<ForwardRow>& rows) = 0;
  // GetUnicastIpAddressTable(family, &table), the rows copied into `rows`, then
  // FreeMibTable(table): 0 or a NETIO_STATUS. Only the carried fields are filled: the address,
  // its interface and its on-link prefix length.
  virtual uint32_t GetUnicastIpAddressTable(uint16_t family,
                                            std::vector<UnicastAddressRow>& rows) = 0;
  // NotifyRouteChange2(AF_UNSPEC, ...) and NotifyIpInterfaceChange(AF_UNSPEC, ...), both calling
  // `on_change` (on a thread of the platform's) after a route or an interface changed, until
  // CancelMibChangeNotify2. 0, or the error of the registration that failed (nothing stays
  // registered then).
  virtual uint32_t NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                                  ChangeNotification& handle) = 0;
  // CancelMibChangeNotify2 on both; when it returns, `on_change` runs no more.
  virtual void CancelMibChangeNotify2(ChangeNotification handle) = 0;
};

}  // namespace quorvane::platform
