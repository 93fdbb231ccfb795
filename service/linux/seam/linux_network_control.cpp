/*
 * Gives the Windows-style IP helper calls a Linux body: route and address work is passed on to
 * rtnetlink, change notices to a RouteChangeWatch. Results come back as those helpers report them,
 * with 0 for success. A watch lives from NotifyRouteAndInterfaceChanges until its handle goes to
 * CancelMibChangeNotify2.
 */
#include "linux_network_control.h"

#include "platform/win_error.h"
#include "route_change_watch.h"
#include "rtnetlink.h"

namespace quorvane::linux_seam {

// Only the destination steers the lookup: the interface and source arguments are ignored. If the
// lookup fails, both outputs are left untouched.
uint32_t LinuxIpHelper::GetBestRoute2(const uint64_t*, uint32_t, const platform::SocketAddress*,
                                      const platform::SocketAddress& destination_address, uint32_t,
                                      platform::ForwardRow& best_route,
                                      platform::SocketAddress& best_source_address) {
  rtnetlink::BestRoute route;
  if (const uint32_t result = rtnetlink::LookUpRoute(destination_address, route); result != 0) {
    return result;
  }
  best_route = platform::ForwardRow{};
  best_route.interface_luid = route.interface_index;  // the LUID is the interface index here
  best_route.interface_index = route.interface_index;
  // The row describes the looked-up address itself, as a /32 or for IPv6 a /128, not the prefix of
  // the route that matched.
  best_route.destination_prefix.prefix = destination_address;
  best_route.destination_prefix.prefix_length =
      destination_address.family == platform::kAfInet6 ? 128 : 32;
  best_route.next_hop = route.next_hop;
  best_source_address = route.source_address;
  return 0;
}

// Resets the whole row, so it has to run before the caller fills fields in.
void LinuxIpHelper::InitializeIpForwardEntry(platform::ForwardRow& row) {
  row = platform::ForwardRow{};
}

uint32_t LinuxIpHelper::CreateIpForwardEntry2(const platform::ForwardRow& row) {
  return rtnetlink::AddRoute(row);
}

uint32_t LinuxIpHelper::DeleteIpForwardEntry2(const platform::ForwardRow& row) {
  return rtnetlink::DeleteRoute(row);
}

void LinuxIpHelper::InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) {
  row = platform::UnicastAddressRow{};
}

uint32_t LinuxIpHelper::CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) {
  return rtnetlink::AddAddress(row);
}

uint32_t LinuxIpHelper::GetIpForwardTable2(uint16_t family,
                                           std::vector<platform::ForwardRow>& rows) {
  return rtnetlink::DumpRoutes(family, rows);
}

uint32_t LinuxIpHelper::GetUnicastIpAddressTable(uint16_t family,
                                                 std::vector<platform::UnicastAddressRow>& rows) {
  return rtnetlink::DumpAddresses(family, rows);
}

uint32_t LinuxIpHelper::NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                                       platform::ChangeNotification& handle) {
  std::unique_ptr<RouteChangeWatch> watch;
  if (const uint32_t result = RouteChangeWatch::Start(std::move(on_change), watch); result != 0) {
    return result;
  }
  // Ownership passes to the handle, which is the watch's address as a number.
  handle = static_cast<platform::ChangeNotification>(reinterpret_cast<uintptr_t>(watch.release()));
  return 0;
}

void LinuxIpHelper::CancelMibChangeNotify2(platform::ChangeNotification handle) {
  // Takes the watch back and destroys it, so a handle may be given here once and not used again; a
  // zero handle is a null pointer and does nothing.
  delete reinterpret_cast<RouteChangeWatch*>(handle);
}

}  // namespace quorvane::linux_seam
