// The running tunnel's figures, read back from the adapter: the last handshake and the traffic
// counters of its one peer. The read is one short call into the DLL; nothing waits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/wireguard_module.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

// Room for the interface, the peer and four allowed IPs at first: one call in the usual case.
inline constexpr uint32_t kStatsFirstBufferBytes = 80 + 136 + 4 * 24;
// The configuration may grow between the size answer and the next call; this often, no more.
inline constexpr int kStatsReadAttempts = 3;

// WireGuardGetConfiguration with the DLL's buffer-size protocol (ERROR_MORE_DATA names the size
// needed), looked up in `module` on each read so that a tunnel started by a DLL without it still
// runs. Fails with "read_tunnel_stats_failed_<n>": 127 when the entry point is missing, 13 when
// the answer holds no peer or is shorter than it says. The copy of the configuration, which
// carries the private key, is wiped before returning.
bool ReadTunnelStats(platform::WireGuardModule& wireguard, platform::ModuleHandle module,
                     platform::AdapterHandle adapter, platform::Clock& clock,
                     protocol::TunnelStats& stats, std::string& error);

// Age in milliseconds of a handshake at `last_handshake` (FILETIME units) seen at `now`; none for
// 0. A clock set back below the handshake time gives 0, not a wrapped number.
std::optional<uint64_t> HandshakeAgeMs(uint64_t last_handshake, uint64_t now);

}  // namespace quorvane::core
