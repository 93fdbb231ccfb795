// Where the game's packets go, as the game route mode's nftables table counts them: its set of
// destinations with a counter each (linux_filter_engine.cpp fills it). Read through libnftables
// in its JSON form. Results are errno values (0 for success).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/split_device.h"

namespace quorvane::linux_seam {

// Every destination in the set, the busiest first: most packets, then bytes, then the lower
// address. ENOENT when the table or set is not there (game mode is not running).
int ReadGameDestinations(std::vector<platform::GameDestination>& busiest);

// The same from the text of `nft -j list set` (apart, so its reading can be checked on its own).
int ParseGameDestinations(std::string_view json, std::vector<platform::GameDestination>& busiest);

}  // namespace quorvane::linux_seam
