// Name resolution through Windows sockets, bounded in time and cancellable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::platform {

inline constexpr uint16_t kWinsockVersion22 = 0x0202;  // MAKEWORD(2, 2)
inline constexpr int32_t kSockDgram = 2;               // SOCK_DGRAM
inline constexpr int32_t kIpprotoUdp = 17;             // IPPROTO_UDP

// ADDRINFOW as passed in: family and socket type in Windows values.
struct AddrInfoHints {
  int32_t flags = 0;
  int32_t family = 0;
  int32_t socktype = 0;
  int32_t protocol = 0;
};

// One ADDRINFOW result: `address` holds ai_addrlen bytes of ai_addr in the Windows layout
// (SOCKADDR_IN or SOCKADDR_IN6, family 2 or 23).
struct AddrInfoEntry {
  int32_t flags = 0;
  int32_t family = 0;
  int32_t socktype = 0;
  int32_t protocol = 0;
  std::vector<uint8_t> address;
};

class Resolver {
 public:
  virtual ~Resolver() = default;

  // WSAStartup(version, &data): 0, or a Windows sockets error.
  virtual uint32_t WSAStartup(uint16_t version) = 0;
  // WSACleanup(): 0, or WSAGetLastError() after SOCKET_ERROR.
  virtual uint32_t WSACleanup() = 0;
  // GetAddrInfoW(node, service, &hints, &list), copied into `results` in list order, then
  // FreeAddrInfoW(list): 0 or the Windows sockets error. The lookup runs on a worker thread of
  // its own and is waited for at most `timeout_ms`: a resolver that never answers would hold the
  // caller for its whole retry schedule. A late lookup is abandoned (its result is dropped when
  // it ends) and reported as WSAETIMEDOUT.
  virtual uint32_t GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                                const AddrInfoHints& hints, uint32_t timeout_ms,
                                std::vector<AddrInfoEntry>& results) = 0;
  // Ends every lookup being waited for at once with WSA_E_CANCELLED, and every later one too:
  // the service is stopping. Safe from any thread.
  virtual void CancelAddrInfoLookups() = 0;
};

}  // namespace quorvane::platform
