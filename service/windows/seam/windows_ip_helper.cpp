/*
 * Carries the portable route, address and notification calls over to IP Helper functions that are
 * looked up at run time. Calls that return an error number fetch their function pointers first and
 * give unavailable_error() when one is missing. Create and delete start from an initialized Win32
 * row, lay the caller's fields over it and pass it on; lookups and table reads convert Win32 rows
 * back the same way. Change notifications hand a heap record to the caller as a number, which must
 * come back to CancelMibChangeNotify2 to end the registrations and free it.
 */
#include "windows_ip_helper.h"

#include <memory>
#include <new>

#include "platform/win_error.h"
#include "win32_values.h"

namespace quorvane::windows_seam {
namespace {

// The seam rows carry only the fields the core sets; every other field of the Win32 row keeps
// what its Initialize* function gave it.

void CopyCarriedFields(const platform::ForwardRow& row, MIB_IPFORWARD_ROW2& native) {
  // Both interface identifiers are passed on; IP Helper goes by the LUID when it is nonzero and
  // looks at the index only when the LUID is zero.
  native.InterfaceLuid.Value = row.interface_luid;
  native.InterfaceIndex = row.interface_index;
  native.DestinationPrefix.Prefix = ToNative(row.destination_prefix.prefix);
  native.DestinationPrefix.PrefixLength = row.destination_prefix.prefix_length;
  native.NextHop = ToNative(row.next_hop);
  native.SitePrefixLength = row.site_prefix_length;
  native.Metric = row.metric;
  StoreNumber(native.Protocol, row.protocol);
}

// The reverse of CopyCarriedFields, and the two must list the same fields. Anything else in the
// Win32 row, such as its lifetimes, is dropped here, so a row that is read and then created again
// gets the initializer's values for those.
platform::ForwardRow CarriedFields(const MIB_IPFORWARD_ROW2& native) {
  platform::ForwardRow row;
  row.interface_luid = native.InterfaceLuid.Value;
  row.interface_index = native.InterfaceIndex;
  row.destination_prefix.prefix = ToPortable(native.DestinationPrefix.Prefix);
  row.destination_prefix.prefix_length = native.DestinationPrefix.PrefixLength;
  row.next_hop = ToPortable(native.NextHop);
  row.site_prefix_length = native.SitePrefixLength;
  row.metric = native.Metric;
  row.protocol = LoadNumber(native.Protocol);
  return row;
}

void CopyCarriedFields(const platform::UnicastAddressRow& row, MIB_UNICASTIPADDRESS_ROW& native) {
  native.Address = ToNative(row.address);
  native.InterfaceLuid.Value = row.interface_luid;
  native.InterfaceIndex = row.interface_index;
  native.OnLinkPrefixLength = row.on_link_prefix_length;
  StoreNumber(native.DadState, row.dad_state);
}

platform::UnicastAddressRow CarriedFields(const MIB_UNICASTIPADDRESS_ROW& native) {
  platform::UnicastAddressRow row;
  row.address = ToPortable(native.Address);
  row.interface_luid = native.InterfaceLuid.Value;
  row.interface_index = native.InterfaceIndex;
  row.on_link_prefix_length = native.OnLinkPrefixLength;
  row.dad_state = LoadNumber(native.DadState);
  return row;
}

}  // namespace

MIB_IPFORWARD_ROW2 WindowsIpHelper::InitializedForwardRow() const {
  MIB_IPFORWARD_ROW2 native{};
  // Without the function (it comes with CreateIpForwardEntry2) the row stays zero; the create
  // call it is meant for is unavailable too and reports that.
  if (const auto initialize = functions_.initialize_ip_forward_entry()) initialize(&native);
  return native;
}

MIB_UNICASTIPADDRESS_ROW WindowsIpHelper::InitializedAddressRow() const {
  MIB_UNICASTIPADDRESS_ROW native{};
  // As with the forward row, a missing initializer leaves zeros, and callers need no check of
  // their own.
  if (const auto initialize = functions_.initialize_unicast_ip_address_entry()) {
    initialize(&native);
  }
  return native;
}

// A null `interface_luid` or `source_address` reaches the system as null, not as a zeroed
// structure, so it means "not given": the interface index then counts, or the system picks the
// source. Both outputs are written only on success; after an error the caller's old values are
// still there.
uint32_t WindowsIpHelper::GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                                        const platform::SocketAddress* source_address,
                                        const platform::SocketAddress& destination_address,
                                        uint32_t address_sort_options,
                                        platform::ForwardRow& best_route,
                                        platform::SocketAddress& best_source_address) {
  const auto get_best_route2 = functions_.get_best_route2();
  if (get_best_route2 == nullptr) return functions_.unavailable_error();
  NET_LUID luid{};
  if (interface_luid != nullptr) luid.Value = *interface_luid;
  SOCKADDR_INET source{};
  if (source_address != nullptr) source = ToNative(*source_address);
  const SOCKADDR_INET destination = ToNative(destination_address);
  MIB_IPFORWARD_ROW2 route{};
  SOCKADDR_INET best_source{};
  const NETIO_STATUS status =
      get_best_route2(interface_luid != nullptr ? &luid : nullptr, interface_index,
                      source_address != nullptr ? &source : nullptr, &destination,
                      address_sort_options, &route, &best_source);
  if (status == NO_ERROR) {
    best_route = CarriedFields(route);
    best_source_address = ToPortable(best_source);
  }
  return static_cast<uint32_t>(status);
}

// CopyCarriedFields later overwrites every carried field, defaults included. A caller should
// therefore start from this row and change what it needs, or its own blanks replace the system's
// defaults.
void WindowsIpHelper::InitializeIpForwardEntry(platform::ForwardRow& row) {
  row = CarriedFields(InitializedForwardRow());
}

uint32_t WindowsIpHelper::CreateIpForwardEntry2(const platform::ForwardRow& row) {
  const auto create = functions_.create_ip_forward_entry2();
  if (create == nullptr) return functions_.unavailable_error();
  MIB_IPFORWARD_ROW2 native = InitializedForwardRow();
  CopyCarriedFields(row, native);
  return static_cast<uint32_t>(create(&native));
}

// The system finds the route by interface, destination prefix and next hop, so those must equal
// the values it was created with.
uint32_t WindowsIpHelper::DeleteIpForwardEntry2(const platform::ForwardRow& row) {
  const auto remove = functions_.delete_ip_forward_entry2();
  if (remove == nullptr) return functions_.unavailable_error();
  MIB_IPFORWARD_ROW2 native = InitializedForwardRow();
  CopyCarriedFields(row, native);
  return static_cast<uint32_t>(remove(&native));
}

void WindowsIpHelper::InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) {
  row = CarriedFields(InitializedAddressRow());
}

uint32_t WindowsIpHelper::CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) {
  const auto create = functions_.create_unicast_ip_address_entry();
  if (create == nullptr) return functions_.unavailable_error();
  MIB_UNICASTIPADDRESS_ROW native = InitializedAddressRow();
  CopyCarriedFields(row, native);
  return static_cast<uint32_t>(create(&native));
}

namespace {

// Copies one IP Helper table into `rows` (each row's carried fields) and frees it; the table's
// functions are resolved at run time, so either may be missing.
template <typename Table, typename Row>
uint32_t ReadMibTable(NETIO_STATUS(WINAPI* get_table)(ADDRESS_FAMILY, Table**),
                      VOID(WINAPI* free_table)(PVOID), uint32_t unavailable, uint16_t family,
                      std::vector<Row>& rows) {
  // Cleared before anything can fail, so an error never leaves rows of an earlier read behind.
  rows.clear();
  // The free function is checked before the table is fetched, since a table that could not be
  // freed would leak.
  if (get_table == nullptr || free_table == nullptr) return unavailable;
  Table* table = nullptr;
  const NETIO_STATUS status = get_table(static_cast<ADDRESS_FAMILY>(family), &table);
  // A failed call allocates no table, so there is nothing to free on this path.
  if (status != NO_ERROR) return static_cast<uint32_t>(status);
  try {
    // Growing `rows` can throw while the system's table is still held; the handler below frees it
    // and drops the partial copy, so callers see the whole table or none of it.
    for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(CarriedFields(table->Table[i]));
  } catch (const std::bad_alloc&) {
    rows.clear();
    free_table(table);
    return platform::kErrorNotEnoughMemory;
  }
  free_table(table);
  return platform::kErrorSuccess;
}

}  // namespace

uint32_t WindowsIpHelper::GetIpForwardTable2(uint16_t family,
                                             std::vector<platform::ForwardRow>& rows) {
  // `family` goes through unchanged: AF_INET or AF_INET6 for one protocol, AF_UNSPEC for both.
  return ReadMibTable(functions_.get_ip_forward_table2(), functions_.free_mib_table(),
                      functions_.unavailable_error(), family, rows);
}

uint32_t WindowsIpHelper::GetUnicastIpAddressTable(uint16_t family,
                                                   std::vector<platform::UnicastAddressRow>& rows) {
  return ReadMibTable(functions_.get_unicast_ip_address_table(), functions_.free_mib_table(),
                      functions_.unavailable_error(), family, rows);
}

namespace {

// What both registrations point at; lives until both are cancelled.
struct ChangeWatch {
  // Called on system threads by both registrations with no lock here, so two calls may overlap and
  // the function must cope with that.
  std::function<void()> on_change;
  HANDLE route_handle = nullptr;
  HANDLE interface_handle = nullptr;
};

// The row and the kind of change are ignored; `on_change` learns only that something changed and
// has to read the tables itself.
VOID NETIOAPI_API_ OnRouteChange(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
  static_cast<ChangeWatch*>(context)->on_change();
}

VOID NETIOAPI_API_ OnInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<ChangeWatch*>(context)->on_change();
}

}  // namespace

uint32_t WindowsIpHelper::NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                                         platform::ChangeNotification& handle) {
  const auto notify_route = functions_.notify_route_change2();
  const auto notify_interface = functions_.notify_ip_interface_change();
  const auto cancel = functions_.cancel_mib_change_notify2();
  if (notify_route == nullptr || notify_interface == nullptr || cancel == nullptr) {
    return functions_.unavailable_error();
  }
  // On the heap because the system keeps this address as the callback context after the method
  // returns.
  auto watch = std::make_unique<ChangeWatch>();
  watch->on_change = std::move(on_change);
  // AF_UNSPEC covers IPv4 and IPv6, and FALSE asks for no initial call. `on_change` may run from
  // here on, even before `handle` is set, so it must already be in place.
  NETIO_STATUS status =
      notify_route(AF_UNSPEC, &OnRouteChange, watch.get(), FALSE, &watch->route_handle);
  if (status != NO_ERROR) return static_cast<uint32_t>(status);
  status =
      notify_interface(AF_UNSPEC, &OnInterfaceChange, watch.get(), FALSE, &watch->interface_handle);
  if (status != NO_ERROR) {
    // The route registration has to end before `watch` is destroyed on return, or a late callback
    // would use freed memory.
    cancel(watch->route_handle);
    return static_cast<uint32_t>(status);
  }
  // Ownership moves into the number; `handle` is written only on success.
  handle = static_cast<platform::ChangeNotification>(reinterpret_cast<uintptr_t>(watch.release()));
  return platform::kErrorSuccess;
}

// Call once per handle, and not from inside `on_change`: the cancel would wait for the very
// callback it runs in.
void WindowsIpHelper::CancelMibChangeNotify2(platform::ChangeNotification handle) {
  auto* watch = reinterpret_cast<ChangeWatch*>(handle);
  if (watch == nullptr) return;
  // Each cancel returns once no callback of its registration runs any more.
  if (const auto cancel = functions_.cancel_mib_change_notify2()) {
    cancel(watch->route_handle);
    cancel(watch->interface_handle);
  }
  // Only after both cancels, since a running callback still reads `on_change` from this record.
  delete watch;
}

}  // namespace quorvane::windows_seam
