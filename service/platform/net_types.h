// Portable network value types exchanged with the seam. Those whose layout is part of a contract
// (the 28-byte socket address, the 24-byte prefix record) are laid out byte for byte like their
// Windows counterparts; the Windows layer static_asserts that they match the real types. The
// route and address rows carry only the fields the core sets; each implementation translates
// them (MIB_IPFORWARD_ROW2 / MIB_UNICASTIPADDRESS_ROW on Windows, rtnetlink on Linux).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::platform {

// Windows values of ADDRESS_FAMILY, used on every platform.
inline constexpr uint16_t kAfUnspec = 0;
inline constexpr uint16_t kAfInet = 2;
inline constexpr uint16_t kAfInet6 = 23;

inline constexpr uint32_t kMibIpProtoNetMgmt = 3;    // NL_ROUTE_PROTOCOL MIB_IPPROTO_NETMGMT
inline constexpr uint32_t kIpDadStatePreferred = 4;  // NL_DAD_STATE IpDadStatePreferred

// SOCKADDR_INET: the union of SOCKADDR_IN and SOCKADDR_IN6, 28 bytes. Byte order is the wire's
// for port and address, the host's for the family (as on Windows).
struct alignas(4) SocketAddress {
  uint16_t family = kAfUnspec;    // si_family
  std::array<uint8_t, 2> port{};  // sin_port / sin6_port
  std::array<uint8_t, 24>
      body{};  // IPv4: sin_addr, sin_zero. IPv6: flow info, sin6_addr, scope id.

  std::span<uint8_t, 4> ipv4_address() { return std::span<uint8_t, 4>(body.data(), 4); }
  std::span<const uint8_t, 4> ipv4_address() const {
    return std::span<const uint8_t, 4>(body.data(), 4);
  }
  std::span<uint8_t, 16> ipv6_address() { return std::span<uint8_t, 16>(body.data() + 4, 16); }
  std::span<const uint8_t, 16> ipv6_address() const {
    return std::span<const uint8_t, 16>(body.data() + 4, 16);
  }

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
static_assert(sizeof(SocketAddress) == 28);
static_assert(alignof(SocketAddress) == 4);
static_assert(offsetof(SocketAddress, port) == 2);
static_assert(offsetof(SocketAddress, body) == 4);

// IP_ADDRESS_PREFIX.
struct IpAddressPrefix {
  SocketAddress prefix;       // Prefix
  uint8_t prefix_length = 0;  // PrefixLength

  friend bool operator==(const IpAddressPrefix&, const IpAddressPrefix&) = default;
};

// One parsed address prefix, laid out like the WireGuard DLL's allowed-IP record
// (WIREGUARD_ALLOWED_IP), so a list of them is copied into a configuration unchanged.
struct alignas(8) IpPrefix {
  std::array<uint8_t, 16> address{};  // IPv6, or IPv4 in the first 4 bytes; network byte order
  uint16_t family = kAfUnspec;        // kAfInet or kAfInet6
  uint8_t prefix_length = 0;          // Cidr
  std::array<uint8_t, 5> padding{};   // always zero

  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;
};
static_assert(sizeof(IpPrefix) == 24);
static_assert(offsetof(IpPrefix, family) == 16);
static_assert(offsetof(IpPrefix, prefix_length) == 18);

// The MIB_IPFORWARD_ROW2 fields the core sets. Fields not carried keep the values the Windows
// InitializeIpForwardEntry gives them.
struct ForwardRow {
  uint64_t interface_luid = 0;         // InterfaceLuid
  uint32_t interface_index = 0;        // InterfaceIndex
  IpAddressPrefix destination_prefix;  // DestinationPrefix
  SocketAddress next_hop;              // NextHop
  uint8_t site_prefix_length = 0;      // SitePrefixLength
  uint32_t metric = 0;                 // Metric
  uint32_t protocol = 0;               // Protocol

  friend bool operator==(const ForwardRow&, const ForwardRow&) = default;
};

// The MIB_UNICASTIPADDRESS_ROW fields the core sets. Fields not carried keep the values the
// Windows InitializeUnicastIpAddressEntry gives them (infinite lifetimes among them).
struct UnicastAddressRow {
  SocketAddress address;              // Address (its family included)
  uint64_t interface_luid = 0;        // InterfaceLuid
  uint32_t interface_index = 0;       // InterfaceIndex
  uint8_t on_link_prefix_length = 0;  // OnLinkPrefixLength
  uint32_t dad_state = 0;             // DadState

  friend bool operator==(const UnicastAddressRow&, const UnicastAddressRow&) = default;
};

}  // namespace quorvane::platform
