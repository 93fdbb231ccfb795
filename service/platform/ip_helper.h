// IP Helper: best-route lookup, forward-table rows and unicast address rows. Called from the
// control thread and from the split-tunnel watch thread, so implementations are thread-safe.
#pragma once

#include <cstdint>

#include "platform/net_types.h"

namespace quorvane::platform {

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
};

}  // namespace quorvane::platform
