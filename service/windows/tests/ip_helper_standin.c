/* Stand-in for the IP Helper calls service.exe makes, in the Wine runs of the real service; never
   shipped. Wine's iphlpapi.dll has no GetBestRoute2 that works and no forward-row calls at all,
   so a start stops at the endpoint's route lookup. Installed as the prefix's system iphlpapi.dll
   for service.exe alone (a Wine application override), it answers each call as a system with one
   physical interface (LUID 0x77, gateway 192.0.2.1 or fe80::1) would, and appends one line per
   call to standin-calls.log beside the program that loaded it, the log the wireguard.dll
   stand-in writes too, so that one file shows the order of every step. The lines name the calls
   and their rows as the seam's recording fakes do (service/tests/fakes). The route table it
   reports is empty. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
/* Windows sockets before windows.h, IP Helper after both. */
/* clang-format off */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
/* clang-format on */

static void Record(const char* format, ...) {
  char path[MAX_PATH + 32];
  const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  char* name = strrchr(path, '\\');
  if (name == NULL) return;
  strcpy(name + 1, "standin-calls.log");
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(file, format, arguments);
  va_end(arguments);
  fputc('\n', file);
  fclose(file);
}

/* The address of a socket address, as text (no port). */
static const char* AddressText(const SOCKADDR_INET* address, char* text, size_t size) {
  if (address->si_family == AF_INET) {
    const unsigned char* b = (const unsigned char*)&address->Ipv4.sin_addr;
    snprintf(text, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  } else if (address->si_family == AF_INET6) {
    const unsigned char* b = (const unsigned char*)&address->Ipv6.sin6_addr;
    int used = 0;
    for (int i = 0; i < 16; i += 2) {
      used += snprintf(text + used, size - used, "%s%x", i ? ":" : "", (b[i] << 8) | b[i + 1]);
    }
  } else {
    snprintf(text, size, "family%u", address->si_family);
  }
  return text;
}

static void RecordRow(const char* call, const MIB_IPFORWARD_ROW2* row) {
  char destination[64], next_hop[64];
  Record("%s luid=0x%llx dst=%s/%u nh=%s metric=%lu proto=%d", call,
         (unsigned long long)row->InterfaceLuid.Value,
         AddressText(&row->DestinationPrefix.Prefix, destination, sizeof destination),
         row->DestinationPrefix.PrefixLength, AddressText(&row->NextHop, next_hop, sizeof next_hop),
         (unsigned long)row->Metric, (int)row->Protocol);
}

NETIO_STATUS WINAPI StandinGetBestRoute2(NET_LUID* luid, NET_IFINDEX index,
                                         const SOCKADDR_INET* source,
                                         const SOCKADDR_INET* destination, ULONG options,
                                         MIB_IPFORWARD_ROW2* route, SOCKADDR_INET* best_source) {
  (void)luid, (void)index, (void)source, (void)options;
  char text[64];
  Record("GetBestRoute2 dst=%s", AddressText(destination, text, sizeof text));
  memset(route, 0, sizeof *route);
  memset(best_source, 0, sizeof *best_source);
  route->InterfaceLuid.Value = 0x77;
  route->DestinationPrefix.Prefix.si_family = destination->si_family;
  route->NextHop.si_family = destination->si_family;
  best_source->si_family = destination->si_family;
  if (destination->si_family == AF_INET) {
    const unsigned char gateway[4] = {192, 0, 2, 1};
    memcpy(&route->NextHop.Ipv4.sin_addr, gateway, 4);
  } else {
    route->NextHop.Ipv6.sin6_addr.s6_addr[0] = 0xfe;
    route->NextHop.Ipv6.sin6_addr.s6_addr[1] = 0x80;
    route->NextHop.Ipv6.sin6_addr.s6_addr[15] = 1;
  }
  return NO_ERROR;
}

VOID WINAPI StandinInitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
  memset(row, 0, sizeof *row);
  row->ValidLifetime = 0xffffffff;
  row->PreferredLifetime = 0xffffffff;
  row->Metric = 0xffffffff;
  row->Protocol = MIB_IPPROTO_NETMGMT;
  row->Loopback = TRUE;
  row->AutoconfigureAddress = TRUE;
  row->Publish = FALSE;
  row->Immortal = TRUE;
  row->Origin = NlroManual;
}

NETIO_STATUS WINAPI StandinCreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  RecordRow("CreateIpForwardEntry2", row);
  return NO_ERROR;
}

NETIO_STATUS WINAPI StandinDeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  RecordRow("DeleteIpForwardEntry2", row);
  return NO_ERROR;
}

VOID WINAPI StandinInitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
  memset(row, 0, sizeof *row);
  row->PrefixOrigin = IpPrefixOriginManual;
  row->SuffixOrigin = IpSuffixOriginManual;
  row->ValidLifetime = 0xffffffff;
  row->PreferredLifetime = 0xffffffff;
  row->OnLinkPrefixLength = 0xff;
}

NETIO_STATUS WINAPI StandinCreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
  char text[64];
  Record("CreateUnicastIpAddressEntry luid=0x%llx addr=%s/%u dad=%d",
         (unsigned long long)row->InterfaceLuid.Value,
         AddressText(&row->Address, text, sizeof text), row->OnLinkPrefixLength,
         (int)row->DadState);
  return NO_ERROR;
}

NETIO_STATUS WINAPI StandinGetIpForwardTable2(ADDRESS_FAMILY family, MIB_IPFORWARD_TABLE2** table) {
  Record("GetIpForwardTable2 %u", family);
  *table = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof **table);
  return *table ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
}

VOID WINAPI StandinFreeMibTable(PVOID memory) {
  HeapFree(GetProcessHeap(), 0, memory);
}

static int notification_token;

NETIO_STATUS WINAPI StandinNotifyRouteChange2(ADDRESS_FAMILY family, PVOID callback, PVOID context,
                                              BOOLEAN initial, HANDLE* handle) {
  (void)callback, (void)context, (void)initial;
  Record("NotifyRouteChange2 %u", family);
  *handle = &notification_token;
  return NO_ERROR;
}

NETIO_STATUS WINAPI StandinNotifyIpInterfaceChange(ADDRESS_FAMILY family, PVOID callback,
                                                   PVOID context, BOOLEAN initial, HANDLE* handle) {
  (void)callback, (void)context, (void)initial;
  Record("NotifyIpInterfaceChange %u", family);
  *handle = &notification_token;
  return NO_ERROR;
}

NETIO_STATUS WINAPI StandinCancelMibChangeNotify2(HANDLE handle) {
  Record("CancelMibChangeNotify2%s", handle == &notification_token ? "" : " unknown");
  return NO_ERROR;
}
