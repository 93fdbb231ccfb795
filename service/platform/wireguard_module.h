// Loading the WireGuard embeddable DLL and calling its entry points. Entry points are
// resolved by name into opaque addresses; the core passes the address it resolved to each call,
// and the implementation calls through it, so a missing entry point is the core's to detect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/guid.h"
#include "platform/net_types.h"
#include "platform/win_error.h"

namespace quorvane::platform {

enum class ModuleHandle : uintptr_t { kNull = 0 };   // HMODULE
enum class EntryPoint : uintptr_t { kNull = 0 };     // FARPROC
enum class AdapterHandle : uintptr_t { kNull = 0 };  // WIREGUARD_ADAPTER_HANDLE

inline constexpr uint32_t kLoadLibrarySearchDllLoadDir = 0x100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
inline constexpr uint32_t kLoadLibrarySearchSystem32 = 0x800;    // LOAD_LIBRARY_SEARCH_SYSTEM32

// The DLL's entry points. The core looks each up by its name; the Linux component and the tests'
// fake offer exactly these.
namespace wireguard_entry {
inline constexpr const char* kCreateAdapter = "WireGuardCreateAdapter";
inline constexpr const char* kCloseAdapter = "WireGuardCloseAdapter";
inline constexpr const char* kGetAdapterLuid = "WireGuardGetAdapterLUID";
inline constexpr const char* kSetConfiguration = "WireGuardSetConfiguration";
inline constexpr const char* kSetAdapterState = "WireGuardSetAdapterState";
inline constexpr const char* kGetConfiguration = "WireGuardGetConfiguration";
// All of them, in the order of the DLL's export table.
inline constexpr std::array<std::string_view, 6> kAll = {kCreateAdapter,   kCloseAdapter,
                                                         kGetAdapterLuid,  kSetConfiguration,
                                                         kSetAdapterState, kGetConfiguration};
}  // namespace wireguard_entry

// WIREGUARD_INTERFACE_FLAG and WIREGUARD_PEER_FLAG bits the service uses.
inline constexpr uint32_t kWireGuardInterfaceHasPrivateKey = 1u << 1;
inline constexpr uint32_t kWireGuardInterfaceHasListenPort = 1u << 2;
inline constexpr uint32_t kWireGuardInterfaceReplacePeers = 1u << 3;
inline constexpr uint32_t kWireGuardPeerHasPublicKey = 1u << 0;
inline constexpr uint32_t kWireGuardPeerHasPersistentKeepalive = 1u << 2;
inline constexpr uint32_t kWireGuardPeerHasEndpoint = 1u << 3;
inline constexpr uint32_t kWireGuardPeerReplaceAllowedIps = 1u << 5;

// WireGuardPeer::last_handshake counts 100-nanosecond intervals since 1601-01-01 UTC (a FILETIME);
// 0 means no handshake has completed.
inline constexpr uint64_t kFileTimeTicksPerMillisecond = 10000;

// WIREGUARD_ADAPTER_STATE.
inline constexpr uint32_t kWireGuardAdapterStateDown = 0;
inline constexpr uint32_t kWireGuardAdapterStateUp = 1;

// WIREGUARD_INTERFACE: the first record of a configuration buffer.
struct alignas(8) WireGuardInterface {
  uint32_t flags = 0;                     // Flags
  uint16_t listen_port = 0;               // ListenPort
  std::array<uint8_t, 32> private_key{};  // PrivateKey
  std::array<uint8_t, 32> public_key{};   // PublicKey
  uint32_t peers_count = 0;               // PeersCount
};
static_assert(sizeof(WireGuardInterface) == 80);
static_assert(offsetof(WireGuardInterface, listen_port) == 4);
static_assert(offsetof(WireGuardInterface, private_key) == 6);
static_assert(offsetof(WireGuardInterface, public_key) == 38);
static_assert(offsetof(WireGuardInterface, peers_count) == 72);

// WIREGUARD_PEER: follows the interface record; its WIREGUARD_ALLOWED_IP records (IpPrefix)
// follow it.
struct alignas(8) WireGuardPeer {
  uint32_t flags = 0;                       // Flags
  uint32_t reserved = 0;                    // Reserved
  std::array<uint8_t, 32> public_key{};     // PublicKey
  std::array<uint8_t, 32> preshared_key{};  // PresharedKey
  uint16_t persistent_keepalive = 0;        // PersistentKeepalive, seconds
  SocketAddress endpoint;                   // Endpoint
  uint64_t tx_bytes = 0;                    // TxBytes
  uint64_t rx_bytes = 0;                    // RxBytes
  uint64_t last_handshake = 0;              // LastHandshake
  uint32_t allowed_ips_count = 0;           // AllowedIPsCount
};
static_assert(sizeof(WireGuardPeer) == 136);
static_assert(offsetof(WireGuardPeer, public_key) == 8);
static_assert(offsetof(WireGuardPeer, preshared_key) == 40);
static_assert(offsetof(WireGuardPeer, persistent_keepalive) == 72);
static_assert(offsetof(WireGuardPeer, endpoint) == 76);
static_assert(offsetof(WireGuardPeer, tx_bytes) == 104);
static_assert(offsetof(WireGuardPeer, last_handshake) == 120);
static_assert(offsetof(WireGuardPeer, allowed_ips_count) == 128);

class WireGuardModule {
 public:
  virtual ~WireGuardModule() = default;

  // GetModuleFileNameW(nullptr, buffer, capacity): units written without the terminator; 0 on
  // failure; `capacity` when the path was truncated.
  virtual uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t capacity) = 0;
  // LoadLibraryExW(path, nullptr, flags): the module, or kNull with GetLastError() in last_error.
  virtual ModuleHandle LoadLibraryExW(const std::u16string& path, uint32_t flags,
                                      uint32_t& last_error) = 0;
  // GetProcAddress(module, name): the entry point, or kNull.
  virtual EntryPoint GetProcAddress(ModuleHandle module, const char* name) = 0;
  // FreeLibrary(module).
  virtual bool FreeLibrary(ModuleHandle module) = 0;

  // WireGuardCreateAdapter(name, tunnel_type, requested_guid) through `entry`: the adapter, or
  // kNull with GetLastError() in last_error.
  virtual AdapterHandle WireGuardCreateAdapter(EntryPoint entry, const std::u16string& name,
                                               const std::u16string& tunnel_type,
                                               const Guid* requested_guid,
                                               uint32_t& last_error) = 0;
  // WireGuardCloseAdapter(adapter) through `entry`.
  virtual void WireGuardCloseAdapter(EntryPoint entry, AdapterHandle adapter) = 0;
  // WireGuardGetAdapterLUID(adapter, &luid) through `entry`.
  virtual void WireGuardGetAdapterLUID(EntryPoint entry, AdapterHandle adapter, uint64_t& luid) = 0;
  // WireGuardSetConfiguration(adapter, configuration, bytes) through `entry`; on false
  // GetLastError() is in last_error.
  virtual bool WireGuardSetConfiguration(EntryPoint entry, AdapterHandle adapter,
                                         const void* configuration, uint32_t bytes,
                                         uint32_t& last_error) = 0;
  // WireGuardSetAdapterState(adapter, state) through `entry`; on false GetLastError() is in
  // last_error.
  virtual bool WireGuardSetAdapterState(EntryPoint entry, AdapterHandle adapter, uint32_t state,
                                        uint32_t& last_error) = 0;
  // WireGuardGetConfiguration(adapter, configuration, &bytes) through `entry`: fills at most
  // `bytes` bytes with the interface record, its peer records and their allowed-IP records. On
  // false GetLastError() is in last_error; ERROR_MORE_DATA (234) sets `bytes` to the size needed.
  virtual bool WireGuardGetConfiguration(EntryPoint entry, AdapterHandle adapter,
                                         void* configuration, uint32_t& bytes,
                                         uint32_t& last_error) = 0;

  // Not a call of the DLL, whose adapter lives and dies with the service's own process. Where the
  // component is a process of its own (Linux), it can end under a running adapter: `on_lost` then
  // runs once, on another thread. The watch ends with the adapter: once WireGuardCloseAdapter
  // returns, `on_lost` runs no more. ERROR_NOT_SUPPORTED where nothing can end on its own.
  virtual uint32_t WatchAdapterComponent(AdapterHandle adapter, std::function<void()> on_lost) {
    (void)adapter;
    (void)on_lost;
    return kErrorNotSupported;
  }
};

}  // namespace quorvane::platform
