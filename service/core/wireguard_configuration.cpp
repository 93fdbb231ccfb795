/*
 * Lays out the interface record, peer record and allowed IPs back to back in one zeroed block,
 * fills in the fixed fields and wipes the block when it is destroyed.
 */
#include "core/wireguard_configuration.h"

#include <algorithm>
#include <new>

namespace quorvane::core {

ConfigurationBuffer::ConfigurationBuffer(std::size_t allowed_ip_count)
    : storage_(ConfigurationBytes(allowed_ip_count) / sizeof(uint64_t), 0),
      allowed_ip_count_(allowed_ip_count) {
  // With one allowed IP the block is 216 + 24 = 240 bytes, exactly 30 units, so the division above
  // drops nothing.
  static_assert(ConfigurationBytes(1) % sizeof(uint64_t) == 0);
  auto* bytes = reinterpret_cast<std::byte*>(storage_.data());
  // Default-initialised over zeroed storage, so padding bytes stay zero as well.
  interface_record_ = new (bytes) platform::WireGuardInterface;
  peer_record_ = new (bytes + sizeof(platform::WireGuardInterface)) platform::WireGuardPeer;
  allowed_ips_ = reinterpret_cast<platform::IpPrefix*>(bytes + ConfigurationBytes(0));
  for (std::size_t i = 0; i < allowed_ip_count; ++i) new (allowed_ips_ + i) platform::IpPrefix;
}

ConfigurationBuffer::~ConfigurationBuffer() {
  // Writing through volatile keeps the compiler from dropping stores to memory about to be freed.
  // A moved-from buffer has empty storage, so nothing is wiped twice.
  volatile uint64_t* unit = storage_.data();
  for (std::size_t i = 0; i < storage_.size(); ++i) unit[i] = 0;
}

ConfigurationBuffer BuildConfiguration(std::span<const platform::IpPrefix> peer_prefixes) {
  ConfigurationBuffer buffer(peer_prefixes.size());
  buffer.interface_record().flags = kInterfaceFlags;
  buffer.interface_record().peers_count = 1;
  platform::WireGuardPeer& peer = buffer.peer_record();
  peer.flags = kPeerFlags;
  peer.persistent_keepalive = kPersistentKeepaliveSeconds;
  peer.allowed_ips_count = static_cast<uint32_t>(peer_prefixes.size());
  std::copy(peer_prefixes.begin(), peer_prefixes.end(), buffer.allowed_ips().begin());
  return buffer;
}

}  // namespace quorvane::core
