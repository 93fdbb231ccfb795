// The connection tracker's entries of the game route mode's flows (libnetfilter_conntrack). An
// entry remembers the decisions its first packet met: no address translation for a flow that
// began before its socket was marked, and the game's mark for a flow whose game has gone. Both
// are forgotten here, so that the next packet of a flow is tracked, marked and translated
// afresh. Results are errno values (0 for success).
#pragma once

#include <cstdint>
#include <span>

#include "socket_flows.h"

namespace quorvane::linux_seam {

// Deletes the IPv4 entries whose original direction leaves from one of `flows`.
int ForgetTrackedFlows(std::span<const SocketFlow> flows);

// Deletes the IPv4 entries that carry `mark` and leave from none of `carried` (a game flow whose
// socket has closed), so that a later program on the same port is judged on its own.
int ForgetTrackedFlowsExcept(uint32_t mark, std::span<const SocketFlow> carried);

}  // namespace quorvane::linux_seam
