// The game's live flows through the tunnel where the split device cannot count them (Windows: the
// driver is given process ids and asks for routes, and keeps no figures): counted from the
// system's tables of sockets and their owning processes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ip_helper.h"

namespace quorvane::core {

// The game's processes' established TCP connections to a destination routed through the tunnel,
// plus, once at least one of the game's destinations is routed, each UDP endpoint the game's
// processes hold: a UDP row names no peer, so a game's UDP socket is counted whether or not its
// datagrams go to a routed destination (a game's sockets are mostly its server's). IPv4 alone:
// the driver asks routes for IPv4 destinations only. nullopt when a table cannot be read.
std::optional<uint64_t> CountGameFlows(platform::IpHelper& ip_helper,
                                       std::span<const uint64_t> game_process_ids,
                                       std::span<const std::array<uint8_t, 4>> routed);

}  // namespace quorvane::core
