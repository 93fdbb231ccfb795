// The connection tracker's entries of the game route mode's flows (libnetfilter_conntrack). A game
// flow is tracked in a zone of the tunnel's own, and its entry carries the game mark from its
// first packet on, when its address translation to the tunnel was decided (see
// linux_filter_engine.h). Every query here asks the kernel for the marked entries only, never for
// the whole table. Results are errno values (0 for success).
#pragma once

#include <cstdint>
#include <span>

#include "socket_flows.h"

namespace quorvane::linux_seam {

// Deletes every IPv4 entry that carries `mark`: the game flows of a session that ended, or of a
// killed predecessor, whose translation belongs to a tunnel that is no more.
int ForgetMarkedFlows(uint32_t mark);

// Deletes the IPv4 entries that carry `mark` and leave from one of `closed` (the local sides of
// sockets that have closed), so that a later program on the same port is judged on its own.
int ForgetFlowsOf(uint32_t mark, std::span<const SocketFlow> closed);

// Deletes the IPv4 entries that carry `mark` and leave from none of `carried` (a game flow whose
// socket has closed).
int ForgetFlowsExcept(uint32_t mark, std::span<const SocketFlow> carried);

// How many of the entries that carry `mark` are live: UDP flows until they time out, TCP
// connections from their first segment until they close.
int CountLiveFlows(uint32_t mark, uint64_t& count);

}  // namespace quorvane::linux_seam
