// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstring>

#include "icmp_echo.h"

namespace {

// ICMPV6_ECHO_REPLY, which MinGW's headers lack: the replying address, then the status and the
// round trip at offset 28 (the address is 26 bytes packed, 28 unpacked: either way).
struct Icmp6EchoReply {
  IPV6_ADDRESS_EX Address;
  ULONG Status;
  unsigned int RoundTripTime;
};
static_assert(offsetof(Icmp6EchoReply, Status) == 28);

class IcmpHandle {
 public:
  explicit IcmpHandle(HANDLE handle) : handle_(handle) {}
  ~IcmpHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) IcmpCloseHandle(handle_);
  }
  IcmpHandle(const IcmpHandle&) = delete;
  IcmpHandle& operator=(const IcmpHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The outcome of a status carried by a reply, or by GetLastError() when no reply came.
EchoResult fromStatus(DWORD status) {
  const QString detail = QStringLiteral("status %1").arg(status);
  switch (status) {
    case IP_REQ_TIMED_OUT:
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
      return {EchoOutcome::TimedOut, {}, detail};
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_SUPPORTED:
      return {EchoOutcome::NotPermitted, {}, detail};
    default:
      // Net, host, protocol or port unreachable, no resources, a bad route: no answer to wait for.
      return {EchoOutcome::Unreachable, {}, detail};
  }
}

EchoResult answered(ULONG roundTripMs) {
  // The system measures whole milliseconds; a local answer reads 0.
  return {EchoOutcome::Answered, std::chrono::milliseconds(roundTripMs), {}};
}

}  // namespace

EchoResult sendIcmpEcho(const QHostAddress& to, quint16 sequence,
                        std::chrono::milliseconds timeout) {
  const bool v6 = to.protocol() == QHostAddress::IPv6Protocol;
  IcmpHandle handle(v6 ? Icmp6CreateFile() : IcmpCreateFile());
  if (handle.get() == INVALID_HANDLE_VALUE) return fromStatus(GetLastError());

  std::array<char, 16> request{};
  std::memcpy(request.data(), "quorvane-latency", request.size());
  request[0] = static_cast<char>(sequence & 0xff);
  // Room for the reply record, the echoed data, an ICMP error's header and the I/O status.
  std::array<unsigned char, sizeof(Icmp6EchoReply) + sizeof(ICMP_ECHO_REPLY) + 16 + 8 + 64> reply{};
  const DWORD waitMs = static_cast<DWORD>(timeout.count());

  if (!v6) {
    const IPAddr destination = htonl(to.toIPv4Address());
    const DWORD count = IcmpSendEcho2(handle.get(), nullptr, nullptr, nullptr, destination,
                                      request.data(), static_cast<WORD>(request.size()), nullptr,
                                      reply.data(), static_cast<DWORD>(reply.size()), waitMs);
    if (count == 0) return fromStatus(GetLastError());
    ICMP_ECHO_REPLY record;
    std::memcpy(&record, reply.data(), sizeof record);
    if (record.Status != IP_SUCCESS) return fromStatus(record.Status);
    return answered(record.RoundTripTime);
  }

  sockaddr_in6 source{};
  source.sin6_family = AF_INET6;
  sockaddr_in6 destination{};
  destination.sin6_family = AF_INET6;
  const Q_IPV6ADDR bytes = to.toIPv6Address();
  std::memcpy(&destination.sin6_addr, &bytes, sizeof bytes);
  destination.sin6_scope_id = to.scopeId().toULong();
  const DWORD count = Icmp6SendEcho2(handle.get(), nullptr, nullptr, nullptr, &source, &destination,
                                     request.data(), static_cast<WORD>(request.size()), nullptr,
                                     reply.data(), static_cast<DWORD>(reply.size()), waitMs);
  if (count == 0) return fromStatus(GetLastError());
  Icmp6EchoReply record;
  std::memcpy(&record, reply.data(), sizeof record);
  if (record.Status != IP_SUCCESS) return fromStatus(record.Status);
  return answered(record.RoundTripTime);
}
