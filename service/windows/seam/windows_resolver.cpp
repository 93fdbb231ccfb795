/*
 * Resolves names with GetAddrInfoW inside a self-contained piece of work, which
 * core::RunAddrInfoLookup receives together with the timeout and the shared `cancel_`. The work
 * returns an AddrInfoLookup holding either copied entries or an error number, so no system-owned
 * memory leaves it. CancelAddrInfoLookups acts on that same `cancel_`.
 */
#include "windows_resolver.h"

#include <memory>
#include <new>

#include "core/addr_info_lookup.h"
#include "platform/win_error.h"
#include "win32_values.h"

namespace quorvane::windows_seam {
namespace {

struct AddrInfoListDeleter {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrInfoList = std::unique_ptr<ADDRINFOW, AddrInfoListDeleter>;

// Takes a deep copy of the socket address, because the list's memory goes away with FreeAddrInfoW.
// An entry without an address keeps an empty one.
platform::AddrInfoEntry CopyEntry(const ADDRINFOW& info) {
  platform::AddrInfoEntry entry;
  entry.flags = info.ai_flags;
  entry.family = info.ai_family;
  entry.socktype = info.ai_socktype;
  entry.protocol = info.ai_protocol;
  if (info.ai_addr != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.ai_addr);
    entry.address.assign(bytes, bytes + info.ai_addrlen);
  }
  return entry;
}

}  // namespace

uint32_t WindowsResolver::WSAStartup(uint16_t version) {
  WSADATA data;
  return static_cast<uint32_t>(::WSAStartup(version, &data));
}

uint32_t WindowsResolver::WSACleanup() {
  if (::WSACleanup() == 0) return platform::kErrorSuccess;
  // WSACleanup signals only that it failed, so the reason is fetched separately; WSAStartup
  // returns its error number directly.
  return static_cast<uint32_t>(::WSAGetLastError());
}

uint32_t WindowsResolver::GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                                       const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                                       std::vector<platform::AddrInfoEntry>& results) {
  results.clear();
  if (HasEmbeddedNul(node) || HasEmbeddedNul(service)) return platform::kWsaEinval;
  ADDRINFOW native_hints{};
  native_hints.ai_flags = hints.flags;
  native_hints.ai_family = hints.family;
  native_hints.ai_socktype = hints.socktype;
  native_hints.ai_protocol = hints.protocol;

  // The worker owns copies of what it reads and a Windows sockets session of its own: it may
  // outlive this call, and the caller's session with it.
  auto work = [node, service, native_hints] {
    core::AddrInfoLookup lookup;
    WSADATA data;
    // A failed start opens no session, so this path returns without reaching WSACleanup.
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
      lookup.error = static_cast<uint32_t>(started);
      return lookup;
    }
    ADDRINFOW* first = nullptr;
    const int result =
        ::GetAddrInfoW(AsWide(node.c_str()), AsWide(service.c_str()), &native_hints, &first);
    if (result != 0) {
      lookup.error = static_cast<uint32_t>(result);
    } else {
      // Scoped to this branch so that the list is freed before WSACleanup ends the session it came
      // from.
      const AddrInfoList list(first);
      try {
        for (const ADDRINFOW* info = first; info != nullptr; info = info->ai_next) {
          lookup.entries.push_back(CopyEntry(*info));
        }
      } catch (const std::bad_alloc&) {
        lookup.entries.clear();
        lookup.error = platform::kErrorNotEnoughMemory;  // WSA_NOT_ENOUGH_MEMORY's number too
      }
    }
    ::WSACleanup();
    return lookup;
  };
  return core::RunAddrInfoLookup(std::move(work), timeout_ms, cancel_, results);
}

void WindowsResolver::CancelAddrInfoLookups() {
  cancel_.Cancel();
}

}  // namespace quorvane::windows_seam
