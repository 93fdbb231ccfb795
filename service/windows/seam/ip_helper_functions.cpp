/*
 * Loads iphlpapi.dll when the object is constructed and looks up each function by name, so a
 * missing export leaves only its own pointer null. One stored error code explains every null
 * pointer. The pointers depend on the module reference held until destruction.
 */
#include "ip_helper_functions.h"

#include "platform/win_error.h"

namespace quorvane::windows_seam {
namespace {

// Function is deduced from the member passed in, so the cast follows that member's type; a name
// paired with the wrong member would still compile.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
  const FARPROC address = ::GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace

IpHelperFunctions::IpHelperFunctions() : unavailable_error_(platform::kErrorProcNotFound) {
  // Only the system directory is searched: no other iphlpapi.dll may stand in for it.
  module_ = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr) {
    unavailable_error_ = ::GetLastError();
    // A failed load must not report 0, which would read as success.
    if (unavailable_error_ == platform::kErrorSuccess)
      unavailable_error_ = platform::kErrorModNotFound;
    // All function pointers keep their null initializers here.
    return;
  }
  Resolve(module_, "GetBestRoute2", get_best_route2_);
  Resolve(module_, "InitializeIpForwardEntry", initialize_ip_forward_entry_);
  Resolve(module_, "CreateIpForwardEntry2", create_ip_forward_entry2_);
  Resolve(module_, "DeleteIpForwardEntry2", delete_ip_forward_entry2_);
  Resolve(module_, "InitializeUnicastIpAddressEntry", initialize_unicast_ip_address_entry_);
  Resolve(module_, "CreateUnicastIpAddressEntry", create_unicast_ip_address_entry_);
  Resolve(module_, "GetIpForwardTable2", get_ip_forward_table2_);
  Resolve(module_, "GetUnicastIpAddressTable", get_unicast_ip_address_table_);
  Resolve(module_, "FreeMibTable", free_mib_table_);
  Resolve(module_, "NotifyRouteChange2", notify_route_change2_);
  Resolve(module_, "NotifyIpInterfaceChange", notify_ip_interface_change_);
  Resolve(module_, "CancelMibChangeNotify2", cancel_mib_change_notify2_);
  Resolve(module_, "GetExtendedTcpTable", get_extended_tcp_table_);
  Resolve(module_, "GetExtendedUdpTable", get_extended_udp_table_);
  Resolve(module_, "IcmpCreateFile", icmp_create_file_);
  Resolve(module_, "IcmpSendEcho2Ex", icmp_send_echo2_ex_);
  Resolve(module_, "IcmpCloseHandle", icmp_close_handle_);
}

IpHelperFunctions::~IpHelperFunctions() {
  // Pointers obtained from the getters must not be called after this release.
  if (module_ != nullptr) ::FreeLibrary(module_);
}

}  // namespace quorvane::windows_seam
