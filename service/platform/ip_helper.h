// IP Helper: best-route lookup, forward-table rows, unicast address rows and change notifications.
// Called from the control thread and from the split-tunnel watch thread, so implementations are
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/net_types.h"
#include "platform/win_error.h"

namespace quorvane::platform {

enum class ChangeNotification : uintptr_t { kNull = 0 };  // the pair of notification handles

inline constexpr uint32_t kMibTcpStateEstablished = 5;  // MIB_TCP_STATE_ESTAB

// The MIB_TCPROW_OWNER_PID fields the core reads: an IPv4 connection and the process that owns it.
// Addresses in network byte order, ports in the host's.
struct TcpConnectionRow {
  uint32_t state = 0;  // MIB_TCP_STATE
  std::array<uint8_t, 4> local_address{};
  uint16_t local_port = 0;
  std::array<uint8_t, 4> remote_address{};
  uint16_t remote_port = 0;
  uint32_t owning_pid = 0;

  friend bool operator==(const TcpConnectionRow&, const TcpConnectionRow&) = default;
};

// The MIB_UDPROW_OWNER_PID fields the core reads: an IPv4 endpoint and its owner (UDP keeps no
// peer, so none is named).
struct UdpEndpointRow {
  std::array<uint8_t, 4> local_address{};
  uint16_t local_port = 0;
  uint32_t owning_pid = 0;

  friend bool operator==(const UdpEndpointRow&, const UdpEndpointRow&) = default;
};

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

  // No Linux counterpart (the split device counts the game's flows there): the system's tables of
  // sockets with their owning processes. GetExtendedTcpTable(AF_INET,
  // TCP_TABLE_OWNER_PID_CONNECTIONS) and GetExtendedUdpTable(AF_INET, UDP_TABLE_OWNER_PID), read
  // into a buffer grown until the table fits: 0 with the rows, a Windows error, or
  // kErrorNotSupported where the platform keeps no such table.
  virtual uint32_t GetExtendedTcpTable(std::vector<TcpConnectionRow>& /*rows*/) {
    return kErrorNotSupported;
  }
  virtual uint32_t GetExtendedUdpTable(std::vector<UdpEndpointRow>& /*rows*/) {
    return kErrorNotSupported;
  }
};

}  // namespace quorvane::platform
