// The WireGuard embeddable DLL's interface as its documentation publishes it: the entry points
// the service calls and the configuration records it hands over. Declared here, not taken
// from the DLL's own header, which the build does not carry.
#pragma once

#include "win32_headers.h"

namespace quorvane::windows_seam::wireguard_dll {

struct Adapter;                  // opaque
using AdapterHandle = Adapter*;  // WIREGUARD_ADAPTER_HANDLE

// WIREGUARD_ADAPTER_STATE, a C enum (int-sized).
enum AdapterState : int { kAdapterStateDown = 0, kAdapterStateUp = 1 };

// WIREGUARD_ALLOWED_IP.
struct alignas(8) AllowedIp {
  union {
    IN_ADDR v4;
    IN6_ADDR v6;
  } address;
  ADDRESS_FAMILY address_family;
  BYTE cidr;
};

// WIREGUARD_INTERFACE; its flags member is a C enum (int-sized).
struct alignas(8) Interface {
  int flags;
  WORD listen_port;
  BYTE private_key[32];
  BYTE public_key[32];
  DWORD peers_count;
};

// WIREGUARD_PEER; its flags member is a C enum (int-sized).
struct alignas(8) Peer {
  int flags;
  DWORD reserved;
  BYTE public_key[32];
  BYTE preshared_key[32];
  WORD persistent_keepalive;
  SOCKADDR_INET endpoint;
  DWORD64 tx_bytes;
  DWORD64 rx_bytes;
  DWORD64 last_handshake;
  DWORD allowed_ips_count;
};

// All use the WINAPI convention (the one x64 convention).
using CreateAdapterFunction = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type,
                                                     const GUID* requested_guid);
using CloseAdapterFunction = VOID(WINAPI*)(AdapterHandle adapter);
using GetAdapterLuidFunction = VOID(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using SetConfigurationFunction = BOOL(WINAPI*)(AdapterHandle adapter, const Interface* config,
                                               DWORD bytes);
using SetAdapterStateFunction = BOOL(WINAPI*)(AdapterHandle adapter, AdapterState state);
// Fills at most *bytes bytes; fails with ERROR_MORE_DATA and the size needed in *bytes when the
// buffer is too small.
using GetConfigurationFunction = BOOL(WINAPI*)(AdapterHandle adapter, Interface* config,
                                               DWORD* bytes);

}  // namespace quorvane::windows_seam::wireguard_dll
