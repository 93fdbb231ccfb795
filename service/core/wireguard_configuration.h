// The buffer handed to WireGuardSetConfiguration: one interface record, one peer record, then
// the peer's allowed-IP records, in the DLL's published layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/net_types.h"
#include "platform/wireguard_module.h"

namespace quorvane::core {

inline constexpr uint16_t kPersistentKeepaliveSeconds = 25;
inline constexpr uint32_t kInterfaceFlags =
    platform::kWireGuardInterfaceHasPrivateKey | platform::kWireGuardInterfaceReplacePeers;
inline constexpr uint32_t kPeerFlags =
    platform::kWireGuardPeerHasPublicKey | platform::kWireGuardPeerHasPersistentKeepalive |
    platform::kWireGuardPeerHasEndpoint | platform::kWireGuardPeerReplaceAllowedIps;
static_assert(kInterfaceFlags == 10 && kPeerFlags == 45);

constexpr std::size_t ConfigurationBytes(std::size_t allowed_ip_count) {
  return sizeof(platform::WireGuardInterface) + sizeof(platform::WireGuardPeer) +
         sizeof(platform::IpPrefix) * allowed_ip_count;
}
static_assert(ConfigurationBytes(0) == 216);

// Zero-filled on creation; holds a private key, so it is wiped on destruction.
class ConfigurationBuffer {
 public:
  explicit ConfigurationBuffer(std::size_t allowed_ip_count);
  ~ConfigurationBuffer();
  ConfigurationBuffer(ConfigurationBuffer&&) = default;
  ConfigurationBuffer& operator=(ConfigurationBuffer&&) = delete;
  ConfigurationBuffer(const ConfigurationBuffer&) = delete;
  ConfigurationBuffer& operator=(const ConfigurationBuffer&) = delete;

  platform::WireGuardInterface& interface_record() { return *interface_record_; }
  platform::WireGuardPeer& peer_record() { return *peer_record_; }
  std::span<platform::IpPrefix> allowed_ips() { return {allowed_ips_, allowed_ip_count_}; }

  const void* data() const { return storage_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(storage_.size() * sizeof(uint64_t)); }

 private:
  std::vector<uint64_t> storage_;  // 8-byte units: the records are 8-byte aligned
  std::size_t allowed_ip_count_;
  platform::WireGuardInterface* interface_record_;
  platform::WireGuardPeer* peer_record_;
  platform::IpPrefix* allowed_ips_;
};

// A buffer for one interface with one peer accepting `peer_prefixes`: flags, peer count,
// keepalive and allowed IPs set; the keys and the endpoint are left for the caller to fill.
ConfigurationBuffer BuildConfiguration(std::span<const platform::IpPrefix> peer_prefixes);

}  // namespace quorvane::core
