/* Stand-in for the IP Helper calls service.exe makes, in the Wine runs of the real service; never
   shipped. Wine's iphlpapi.dll has no GetBestRoute2 that works and no forward-row calls at all,
   so a start stops at the endpoint's route lookup. Installed as the prefix's system iphlpapi.dll
   for service.exe alone (a Wine application override), it answers each call as a system with one
   physical interface (LUID 0x77, gateway 192.0.2.1 or fe80::1) would, and appends one line per
   call to standin-calls.log beside the program that loaded it, the log the wireguard.dll
   stand-in writes too, so that one file shows the order of every step. The lines name the calls
   and their rows as the seam's recording fakes do (service/tests/fakes). The routes it was asked
   to create and not to delete are its route table, kept in standin-routes.bin beside the log, so
   a service started after one that was killed finds what that one left. The socket tables are
   the machine's own: those two calls are passed on to Wine's iphlpapi.dll, which the check keeps
   as iphlpapi.dll.wine in the system directory. Wine 8 leaves each row's owning process 0; the
   stand-in game lists the sockets it holds in standin-owners.txt beside the log ("udp|tcp <local
   port> <pid>" lines), and a row on such a port is given that owner: the rows themselves, and
   whether they are there at all, stay Wine's. */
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

#include "standin_log.h"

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

/* The route table: the rows created and not deleted, at most kMaxRoutes. */
enum { kMaxRoutes = 64 };
static ULONG LoadRoutes(MIB_IPFORWARD_ROW2* rows) {
  char path[MAX_PATH + 32];
  if (!BesideProgram("standin-routes.bin", path)) return 0;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  const ULONG count = (ULONG)fread(rows, sizeof *rows, kMaxRoutes, file);
  fclose(file);
  return count;
}

static void StoreRoutes(const MIB_IPFORWARD_ROW2* rows, ULONG count) {
  char path[MAX_PATH + 32];
  if (!BesideProgram("standin-routes.bin", path)) return;
  FILE* file = fopen(path, "wb");
  if (file == NULL) return;
  fwrite(rows, sizeof *rows, count, file);
  fclose(file);
}

/* One route per interface and destination prefix, as Windows keeps them. */
static BOOL SameRoute(const MIB_IPFORWARD_ROW2* a, const MIB_IPFORWARD_ROW2* b) {
  return a->InterfaceLuid.Value == b->InterfaceLuid.Value &&
         a->DestinationPrefix.PrefixLength == b->DestinationPrefix.PrefixLength &&
         memcmp(&a->DestinationPrefix.Prefix, &b->DestinationPrefix.Prefix,
                sizeof a->DestinationPrefix.Prefix) == 0;
}

NETIO_STATUS WINAPI StandinCreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  RecordRow("CreateIpForwardEntry2", row);
  static MIB_IPFORWARD_ROW2 rows[kMaxRoutes];
  const ULONG count = LoadRoutes(rows);
  for (ULONG i = 0; i < count; ++i) {
    if (SameRoute(&rows[i], row)) return ERROR_OBJECT_ALREADY_EXISTS;
  }
  if (count == kMaxRoutes) return ERROR_NOT_ENOUGH_MEMORY;
  rows[count] = *row;
  StoreRoutes(rows, count + 1);
  return NO_ERROR;
}

NETIO_STATUS WINAPI StandinDeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  RecordRow("DeleteIpForwardEntry2", row);
  static MIB_IPFORWARD_ROW2 rows[kMaxRoutes];
  ULONG count = LoadRoutes(rows), kept = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (!SameRoute(&rows[i], row)) rows[kept++] = rows[i];
  }
  if (kept == count) return ERROR_NOT_FOUND;
  StoreRoutes(rows, kept);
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
  *table = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                     sizeof **table + kMaxRoutes * sizeof(MIB_IPFORWARD_ROW2));
  if (*table == NULL) return ERROR_NOT_ENOUGH_MEMORY;
  static MIB_IPFORWARD_ROW2 rows[kMaxRoutes];
  const ULONG count = LoadRoutes(rows);
  for (ULONG i = 0; i < count; ++i) {
    const ADDRESS_FAMILY row_family = rows[i].DestinationPrefix.Prefix.si_family;
    if (family == AF_UNSPEC || family == row_family)
      (*table)->Table[(*table)->NumEntries++] = rows[i];
  }
  return NO_ERROR;
}

// The machine's addresses, read before a start to keep its own networks out of the tunnel: the
// stand-in machine has none beyond what the checks make, so the table is empty.
NETIO_STATUS WINAPI StandinGetUnicastIpAddressTable(ADDRESS_FAMILY family,
                                                    MIB_UNICASTIPADDRESS_TABLE** table) {
  Record("GetUnicastIpAddressTable %u", family);
  *table = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof **table);
  return *table == NULL ? ERROR_NOT_ENOUGH_MEMORY : NO_ERROR;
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

typedef DWORD(WINAPI* ExtendedTableFunction)(PVOID table, PDWORD size, BOOL order, ULONG family,
                                             ULONG table_class, ULONG reserved);

/* Wine's own function `name`, or NULL (then the call answers ERROR_NOT_SUPPORTED). */
static ExtendedTableFunction WineFunction(const char* name, ExtendedTableFunction standin) {
  static HMODULE wine;
  if (wine == NULL) {
    char path[MAX_PATH + 32];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return NULL;
    strcat(path, "\\iphlpapi.dll.wine");
    wine = LoadLibraryA(path);
    if (wine == NULL) return NULL;
  }
  const ExtendedTableFunction function =
      (ExtendedTableFunction)(void (*)(void))GetProcAddress(wine, name);
  /* A loader that handed back this DLL for the copy would loop for ever. */
  return function == standin ? NULL : function;
}

/* The owner standin-owners.txt names for a `kind` ("udp", "tcp") socket on `port`, else 0. */
static DWORD ListedOwner(const char* kind, DWORD port) {
  char path[MAX_PATH + 32], line_kind[8];
  unsigned long line_port = 0, pid = 0, owner = 0;
  if (!BesideProgram("standin-owners.txt", path)) return 0;
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  while (owner == 0 && fscanf(file, "%7s %lu %lu", line_kind, &line_port, &pid) == 3) {
    if (strcmp(line_kind, kind) == 0 && line_port == port) owner = pid;
  }
  fclose(file);
  return (DWORD)owner;
}

/* A table's port: network byte order in a DWORD's low 16 bits. */
static DWORD HostPort(DWORD port) {
  return ((port & 0xff) << 8) | ((port >> 8) & 0xff);
}

static void FillOwners(PVOID table, ULONG family, ULONG table_class, BOOL tcp) {
  if (family != AF_INET) return;
  if (tcp && table_class == TCP_TABLE_OWNER_PID_CONNECTIONS) {
    MIB_TCPTABLE_OWNER_PID* rows = table;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      MIB_TCPROW_OWNER_PID* row = &rows->table[i];
      if (row->dwOwningPid == 0) row->dwOwningPid = ListedOwner("tcp", HostPort(row->dwLocalPort));
    }
  } else if (!tcp && table_class == UDP_TABLE_OWNER_PID) {
    MIB_UDPTABLE_OWNER_PID* rows = table;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      MIB_UDPROW_OWNER_PID* row = &rows->table[i];
      if (row->dwOwningPid == 0) row->dwOwningPid = ListedOwner("udp", HostPort(row->dwLocalPort));
    }
  }
}

static DWORD ForwardTable(const char* name, ExtendedTableFunction standin, BOOL tcp, PVOID table,
                          PDWORD size, BOOL order, ULONG family, ULONG table_class,
                          ULONG reserved) {
  const ExtendedTableFunction wine = WineFunction(name, standin);
  const DWORD result =
      wine == NULL ? ERROR_NOT_SUPPORTED : wine(table, size, order, family, table_class, reserved);
  if (result == NO_ERROR) FillOwners(table, family, table_class, tcp);
  /* A read is one line: the asks for the size it needs depend on the machine's sockets. */
  if (result != ERROR_INSUFFICIENT_BUFFER)
    Record("%s af=%lu class=%lu result=%lu", name, family, table_class, result);
  return result;
}

DWORD WINAPI StandinGetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                        ULONG table_class, ULONG reserved) {
  return ForwardTable("GetExtendedTcpTable", StandinGetExtendedTcpTable, TRUE, table, size, order,
                      family, table_class, reserved);
}

DWORD WINAPI StandinGetExtendedUdpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                        ULONG table_class, ULONG reserved) {
  return ForwardTable("GetExtendedUdpTable", StandinGetExtendedUdpTable, FALSE, table, size, order,
                      family, table_class, reserved);
}
