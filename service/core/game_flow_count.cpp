/*
 * Reads the system's TCP table and then its UDP table and adds up the rows owned by the game's
 * processes, with stricter conditions for TCP than for UDP.
 */
#include "core/game_flow_count.h"

#include <algorithm>
#include <vector>

#include "platform/win_error.h"

namespace quorvane::core {
namespace {

// The row's id is widened to 64 bits for the comparison, so a listed id beyond the 32-bit range
// matches no row.
bool Contains(std::span<const uint64_t> process_ids, uint32_t process_id) {
  return std::find(process_ids.begin(), process_ids.end(), process_id) != process_ids.end();
}

}  // namespace

std::optional<uint64_t> CountGameFlows(platform::IpHelper& ip_helper,
                                       std::span<const uint64_t> game_process_ids,
                                       std::span<const std::array<uint8_t, 4>> routed) {
  // Nothing routed, nothing of the game's goes through the tunnel: no table is read.
  if (game_process_ids.empty() || routed.empty()) return 0;
  std::vector<platform::TcpConnectionRow> connections;
  if (ip_helper.GetExtendedTcpTable(connections) != platform::kErrorSuccess) return std::nullopt;
  std::vector<platform::UdpEndpointRow> endpoints;
  // A failure here discards the TCP rows already read, so the caller gets nullopt and not a
  // partial count.
  if (ip_helper.GetExtendedUdpTable(endpoints) != platform::kErrorSuccess) return std::nullopt;

  uint64_t flows = 0;
  for (const platform::TcpConnectionRow& row : connections) {
    flows += row.state == platform::kMibTcpStateEstablished &&
             Contains(game_process_ids, row.owning_pid) &&
             std::find(routed.begin(), routed.end(), row.remote_address) != routed.end();
  }
  for (const platform::UdpEndpointRow& row : endpoints) {
    flows += Contains(game_process_ids, row.owning_pid);
  }
  return flows;
}

}  // namespace quorvane::core
