/*
 * Answers Windows-style address lookups by translating a request into getaddrinfo terms and its
 * results back into Windows byte layouts and error numbers. GetAddrInfoW checks the request on the
 * caller's thread, then hands a self-contained task to core::RunAddrInfoLookup together with the
 * timeout and the cancel switch. A lookup is refused unless a successful WSAStartup is still
 * unmatched by WSACleanup; that count is atomic and shared by all callers of the object.
 */
#include "linux_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/addr_info_lookup.h"
#include "errno_mapping.h"
#include "platform/net_types.h"
#include "platform/win_error.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

constexpr uint32_t kWsaVerNotSupported = 10092;
constexpr uint32_t kWsaNotInitialised = 10093;
// Used in both directions: GetAddrInfoW refuses a request with a bit outside this mask, and
// ToWindowsEntry strips other bits from results.
constexpr int32_t kWindowsAiFlags = 0x1 | 0x2 | 0x4;  // AI_PASSIVE, AI_CANONNAME, AI_NUMERICHOST

// Family numbers differ between the systems (AF_INET6 is 23 on Windows, 10 on Linux). AF_UNSPEC is
// 0 on Linux, so an unknown family needs nullopt to stay distinct from it.
std::optional<int> LinuxFamily(int32_t windows_family) {
  switch (windows_family) {
    case platform::kAfUnspec:
      return AF_UNSPEC;
    case platform::kAfInet:
      return AF_INET;
    case platform::kAfInet6:
      return AF_INET6;
    default:
      return std::nullopt;
  }
}

// Writes low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void StoreLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// SOCKADDR_IN (16 bytes) or SOCKADDR_IN6 (28 bytes), or nothing for other families.
std::optional<platform::AddrInfoEntry> ToWindowsEntry(const addrinfo& info) {
  platform::AddrInfoEntry entry;
  entry.flags = info.ai_flags & kWindowsAiFlags;
  entry.socktype = info.ai_socktype;  // SOCK_STREAM/DGRAM/RAW share their values
  entry.protocol = info.ai_protocol;  // IPPROTO_* share their values
  // The length is checked before the copy, so a short address is never read past its end.
  if (info.ai_family == AF_INET && info.ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in address;
    std::memcpy(&address, info.ai_addr, sizeof(address));
    entry.family = platform::kAfInet;
    entry.address.assign(16, 0);
    StoreLe16(entry.address.data(), platform::kAfInet);
    // Port and address are already in network byte order and are copied untouched: port 443 stays
    // 01 BB. Bytes 8 to 15 keep their zeros.
    std::memcpy(entry.address.data() + 2, &address.sin_port, 2);
    std::memcpy(entry.address.data() + 4, &address.sin_addr, 4);
    return entry;
  }
  if (info.ai_family == AF_INET6 && info.ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 address;
    std::memcpy(&address, info.ai_addr, sizeof(address));
    entry.family = platform::kAfInet6;
    entry.address.assign(28, 0);
    StoreLe16(entry.address.data(), platform::kAfInet6);
    std::memcpy(entry.address.data() + 2, &address.sin6_port, 2);
    std::memcpy(entry.address.data() + 4, &address.sin6_flowinfo, 4);
    std::memcpy(entry.address.data() + 8, &address.sin6_addr, 16);
    // Unlike the port and flow information, the scope id is a host-order number, so it is written
    // out explicitly as little-endian.
    StoreLe32(entry.address.data() + 24, address.sin6_scope_id);
    return entry;
  }
  return std::nullopt;
}

}  // namespace

uint32_t WindowsErrorFromGai(int gai_error, int error_number) {
  switch (gai_error) {
    case 0:
      return platform::kErrorSuccess;
    case EAI_NONAME:
      return platform::kWsaHostNotFound;
    case EAI_AGAIN:
      return platform::kWsaTryAgain;
    case EAI_FAIL:
      return platform::kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return platform::kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return platform::kWsaNoData;
#endif
    case EAI_FAMILY:
      return platform::kWsaEafnosupport;
    case EAI_SOCKTYPE:
      return platform::kWsaEsocktnosupport;
    case EAI_SERVICE:
      return platform::kWsaTypeNotFound;
    case EAI_BADFLAGS:
      return platform::kWsaEinval;
    case EAI_MEMORY:
      return platform::kErrorNotEnoughMemory;
    // The only case that reads error_number; the other results carry their whole meaning in the
    // EAI code.
    case EAI_SYSTEM:
      return WindowsErrorFromErrno(error_number);
    default:
      return platform::kWsaNoRecovery;
  }
}

// The major version is in the low byte: 0x0202 passes, 0x0101 is refused and not counted.
uint32_t LinuxResolver::WSAStartup(uint16_t version) {
  // Windows sockets 2.x is what every caller here asks for; older versions are not offered.
  if ((version & 0xff) < 2) return kWsaVerNotSupported;
  started_.fetch_add(1);
  return platform::kErrorSuccess;
}

uint32_t LinuxResolver::WSACleanup() {
  int started = started_.load();
  while (started > 0) {
    // A failed exchange reloads `started`, so the loop tests for zero again and concurrent
    // cleanups cannot push the count below it.
    if (started_.compare_exchange_weak(started, started - 1)) return platform::kErrorSuccess;
  }
  return kWsaNotInitialised;
}

uint32_t LinuxResolver::GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                                     const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                                     std::vector<platform::AddrInfoEntry>& results) {
  results.clear();
  if (started_.load() <= 0) return kWsaNotInitialised;
  const auto family = LinuxFamily(hints.family);
  if (!family) return platform::kWsaEafnosupport;
  if ((hints.flags & ~kWindowsAiFlags) != 0) return platform::kWsaEinval;
  const auto node_utf8 = Utf16ToUtf8Strict(node);
  const auto service_utf8 = Utf16ToUtf8Strict(service);
  if (!node_utf8 || !service_utf8) return platform::kErrorInvalidParameter;

  addrinfo linux_hints{};
  linux_hints.ai_flags = hints.flags;  // the three flags share their values
  linux_hints.ai_family = *family;
  linux_hints.ai_socktype = hints.socktype;
  linux_hints.ai_protocol = hints.protocol;

  // The worker owns copies of everything it reads: it may outlive this call and this object.
  auto work = [node = *node_utf8, service = *service_utf8, linux_hints] {
    core::AddrInfoLookup lookup;
    addrinfo* list = nullptr;
    errno = 0;
    const int result = getaddrinfo(node.c_str(), service.c_str(), &linux_hints, &list);
    if (result != 0) {
      // errno belongs to the thread, so it has to be read here on the worker, straight after the
      // call.
      lookup.error = WindowsErrorFromGai(result, errno);
      return lookup;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, freeaddrinfo);
    for (const addrinfo* info = list; info != nullptr; info = info->ai_next) {
      // Entries of other families are skipped, so a successful lookup can yield an empty list.
      if (auto entry = ToWindowsEntry(*info)) lookup.entries.push_back(std::move(*entry));
    }
    return lookup;
  };
  return core::RunAddrInfoLookup(std::move(work), timeout_ms, cancel_, results);
}

void LinuxResolver::CancelAddrInfoLookups() {
  cancel_.Cancel();
}

}  // namespace quorvane::linux_seam
