// WindowsIpHelper's reads of the system's socket tables with their owning processes.
#include <cstring>
#include <new>
#include <vector>

#include "platform/win_error.h"
#include "windows_ip_helper.h"

namespace quorvane::windows_seam {
namespace {

// A port as the tables keep it: network byte order in a DWORD's low 16 bits.
uint16_t PortOf(DWORD port) {
  return static_cast<uint16_t>(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

// An address as the tables keep it: a DWORD whose bytes in memory are the network's order.
std::array<uint8_t, 4> AddressOf(DWORD address) {
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

platform::TcpConnectionRow PortableRow(const MIB_TCPROW_OWNER_PID& row) {
  return {row.dwState,
          AddressOf(row.dwLocalAddr),
          PortOf(row.dwLocalPort),
          AddressOf(row.dwRemoteAddr),
          PortOf(row.dwRemotePort),
          row.dwOwningPid};
}

platform::UdpEndpointRow PortableRow(const MIB_UDPROW_OWNER_PID& row) {
  return {AddressOf(row.dwLocalAddr), PortOf(row.dwLocalPort), row.dwOwningPid};
}

// Reads one table of IPv4 rows into `rows`: the first call asks the table's size, which is taken
// with room for a few more rows, and taken again while the table outgrows it between the calls
// (sockets open at any time); a few tries are enough for anything but a machine opening sockets by
// the thousand, which reports the buffer error. Two calls a read, at most one read a second.
template <typename Table, typename Function, typename TableClass, typename Row>
uint32_t ReadOwnerTable(Function get_table, TableClass table_class, uint32_t unavailable,
                        std::vector<Row>& rows) {
  rows.clear();
  if (get_table == nullptr) return unavailable;
  try {
    // DWORDs, so that the table's rows are aligned as the function writes them.
    std::vector<DWORD> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 5 && result == ERROR_INSUFFICIENT_BUFFER; ++tries) {
      DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
      result = get_table(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                         table_class, 0);
      if (result == ERROR_INSUFFICIENT_BUFFER) buffer.resize(size / sizeof(DWORD) + 64);
    }
    if (result != NO_ERROR) return static_cast<uint32_t>(result);
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back(PortableRow(table->table[i]));
  } catch (const std::bad_alloc&) {
    rows.clear();
    return platform::kErrorNotEnoughMemory;
  }
  return platform::kErrorSuccess;
}

}  // namespace

uint32_t WindowsIpHelper::GetExtendedTcpTable(std::vector<platform::TcpConnectionRow>& rows) {
  return ReadOwnerTable<MIB_TCPTABLE_OWNER_PID>(functions_.get_extended_tcp_table(),
                                                TCP_TABLE_OWNER_PID_CONNECTIONS,
                                                functions_.unavailable_error(), rows);
}

uint32_t WindowsIpHelper::GetExtendedUdpTable(std::vector<platform::UdpEndpointRow>& rows) {
  return ReadOwnerTable<MIB_UDPTABLE_OWNER_PID>(functions_.get_extended_udp_table(),
                                                UDP_TABLE_OWNER_PID, functions_.unavailable_error(),
                                                rows);
}

}  // namespace quorvane::windows_seam
