#include "core/tunnel_stats.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// 8-byte units, as the records are 8-byte aligned; zeroed again when it goes.
class WipedBuffer {
 public:
  ~WipedBuffer() { Wipe(); }
  void Resize(uint32_t bytes) {
    Wipe();
    units_.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  }
  void* data() { return units_.data(); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(units_.data()); }
  uint32_t size() const { return static_cast<uint32_t>(units_.size() * sizeof(uint64_t)); }

 private:
  void Wipe() {
    volatile uint64_t* unit = units_.data();
    for (std::size_t i = 0; i < units_.size(); ++i) unit[i] = 0;
  }
  std::vector<uint64_t> units_;
};

bool Fail(std::string& error, uint32_t number) {
  error = error_code::WithErrorNumber(error_code::kReadTunnelStatsFailed, number);
  return false;
}

}  // namespace

std::optional<uint64_t> HandshakeAgeMs(uint64_t last_handshake, uint64_t now) {
  if (last_handshake == 0) return std::nullopt;
  if (now <= last_handshake) return 0;
  return (now - last_handshake) / platform::kFileTimeTicksPerMillisecond;
}

bool ReadTunnelStats(platform::WireGuardModule& wireguard, platform::ModuleHandle module,
                     platform::AdapterHandle adapter, platform::Clock& clock,
                     protocol::TunnelStats& stats, std::string& error) {
  const platform::EntryPoint entry =
      wireguard.GetProcAddress(module, platform::wireguard_entry::kGetConfiguration);
  if (entry == platform::EntryPoint::kNull) return Fail(error, platform::kErrorProcNotFound);

  WipedBuffer buffer;
  uint32_t wanted = kStatsFirstBufferBytes;
  uint32_t filled = 0;
  for (int attempt = 0;; ++attempt) {
    buffer.Resize(wanted);
    filled = buffer.size();
    uint32_t last_error = 0;
    if (wireguard.WireGuardGetConfiguration(entry, adapter, buffer.data(), filled, last_error)) {
      break;
    }
    // Only a larger size is worth another call; a size that does not grow would loop for ever.
    if (last_error != platform::kErrorMoreData || filled <= buffer.size() ||
        attempt + 1 == kStatsReadAttempts) {
      return Fail(error, last_error);
    }
    wanted = filled;
  }

  constexpr uint32_t kHead = sizeof(platform::WireGuardInterface) + sizeof(platform::WireGuardPeer);
  if (filled > buffer.size() || filled < kHead) return Fail(error, platform::kErrorInvalidData);
  // Only the peer count is taken from the interface record: the rest holds the private key.
  uint32_t peers = 0;
  std::memcpy(&peers, buffer.bytes() + offsetof(platform::WireGuardInterface, peers_count),
              sizeof peers);
  if (peers == 0) return Fail(error, platform::kErrorInvalidData);

  // The service configures exactly one peer: the node.
  platform::WireGuardPeer peer;
  std::memcpy(&peer, buffer.bytes() + sizeof(platform::WireGuardInterface), sizeof peer);
  stats.rx_bytes = peer.rx_bytes;
  stats.tx_bytes = peer.tx_bytes;
  stats.handshake_age_ms = HandshakeAgeMs(peer.last_handshake, clock.GetSystemTimeAsFileTime());
  return true;
}

}  // namespace quorvane::core
