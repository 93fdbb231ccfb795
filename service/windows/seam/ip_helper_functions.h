// The IP Helper functions the service calls, resolved from the system's iphlpapi.dll at run time
// rather than imported: a system whose iphlpapi.dll lacks one of them (Wine lacks most) must
// still load service.exe, and then reports that one call as failing.
#pragma once

#include <cstdint>

#include "win32_headers.h"

namespace quorvane::windows_seam {

// IcmpSendEcho2Ex, which MinGW's icmpapi.h does not declare (iphlpapi.dll has it since Vista).
using IcmpSendEcho2ExFunction = DWORD(WINAPI*)(HANDLE icmp, HANDLE event, FARPROC apc_routine,
                                               PVOID apc_context, IPAddr source, IPAddr destination,
                                               LPVOID request_data, WORD request_size,
                                               PIP_OPTION_INFORMATION options, LPVOID reply,
                                               DWORD reply_size, DWORD timeout);

class IpHelperFunctions {
 public:
  IpHelperFunctions();
  ~IpHelperFunctions();
  IpHelperFunctions(const IpHelperFunctions&) = delete;
  IpHelperFunctions& operator=(const IpHelperFunctions&) = delete;

  // Null when the function is not available; `unavailable_error()` then says why.
  decltype(&::GetBestRoute2) get_best_route2() const { return get_best_route2_; }
  decltype(&::InitializeIpForwardEntry) initialize_ip_forward_entry() const {
    return initialize_ip_forward_entry_;
  }
  decltype(&::CreateIpForwardEntry2) create_ip_forward_entry2() const {
    return create_ip_forward_entry2_;
  }
  decltype(&::DeleteIpForwardEntry2) delete_ip_forward_entry2() const {
    return delete_ip_forward_entry2_;
  }
  decltype(&::InitializeUnicastIpAddressEntry) initialize_unicast_ip_address_entry() const {
    return initialize_unicast_ip_address_entry_;
  }
  decltype(&::CreateUnicastIpAddressEntry) create_unicast_ip_address_entry() const {
    return create_unicast_ip_address_entry_;
  }
  decltype(&::GetIpForwardTable2) get_ip_forward_table2() const { return get_ip_forward_table2_; }
  decltype(&::GetUnicastIpAddressTable) get_unicast_ip_address_table() const {
    return get_unicast_ip_address_table_;
  }
  decltype(&::FreeMibTable) free_mib_table() const { return free_mib_table_; }
  decltype(&::NotifyRouteChange2) notify_route_change2() const { return notify_route_change2_; }
  decltype(&::NotifyIpInterfaceChange) notify_ip_interface_change() const {
    return notify_ip_interface_change_;
  }
  decltype(&::CancelMibChangeNotify2) cancel_mib_change_notify2() const {
    return cancel_mib_change_notify2_;
  }

  decltype(&::GetExtendedTcpTable) get_extended_tcp_table() const {
    return get_extended_tcp_table_;
  }
  decltype(&::GetExtendedUdpTable) get_extended_udp_table() const {
    return get_extended_udp_table_;
  }

  decltype(&::IcmpCreateFile) icmp_create_file() const { return icmp_create_file_; }
  IcmpSendEcho2ExFunction icmp_send_echo2_ex() const { return icmp_send_echo2_ex_; }
  decltype(&::IcmpCloseHandle) icmp_close_handle() const { return icmp_close_handle_; }

  // ERROR_PROC_NOT_FOUND, or the reason iphlpapi.dll itself could not be loaded.
  uint32_t unavailable_error() const { return unavailable_error_; }

 private:
  // Set once in the constructor and only read afterwards, so any thread may call through them.
  HMODULE module_ = nullptr;
  uint32_t unavailable_error_;
  decltype(&::GetBestRoute2) get_best_route2_ = nullptr;
  decltype(&::InitializeIpForwardEntry) initialize_ip_forward_entry_ = nullptr;
  decltype(&::CreateIpForwardEntry2) create_ip_forward_entry2_ = nullptr;
  decltype(&::DeleteIpForwardEntry2) delete_ip_forward_entry2_ = nullptr;
  decltype(&::InitializeUnicastIpAddressEntry) initialize_unicast_ip_address_entry_ = nullptr;
  decltype(&::CreateUnicastIpAddressEntry) create_unicast_ip_address_entry_ = nullptr;
  decltype(&::GetIpForwardTable2) get_ip_forward_table2_ = nullptr;
  decltype(&::GetUnicastIpAddressTable) get_unicast_ip_address_table_ = nullptr;
  decltype(&::FreeMibTable) free_mib_table_ = nullptr;
  decltype(&::NotifyRouteChange2) notify_route_change2_ = nullptr;
  decltype(&::NotifyIpInterfaceChange) notify_ip_interface_change_ = nullptr;
  decltype(&::CancelMibChangeNotify2) cancel_mib_change_notify2_ = nullptr;
  decltype(&::GetExtendedTcpTable) get_extended_tcp_table_ = nullptr;
  decltype(&::GetExtendedUdpTable) get_extended_udp_table_ = nullptr;
  decltype(&::IcmpCreateFile) icmp_create_file_ = nullptr;
  IcmpSendEcho2ExFunction icmp_send_echo2_ex_ = nullptr;
  decltype(&::IcmpCloseHandle) icmp_close_handle_ = nullptr;
};

}  // namespace quorvane::windows_seam
