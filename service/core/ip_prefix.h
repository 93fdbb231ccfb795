// Parsing of "address/length" prefix texts into the allowed-IP record.
#pragma once

#include <optional>
#include <string_view>

#include "platform/net_types.h"

namespace quorvane::core {

// "a.b.c.d/n" with n below 33, or an IPv6 address with n up to 128. The length converts like
// ParseDecimalInt32 (trailing text ignored); a negative length fails both limits. Address bits
// beyond the length are kept as written.
std::optional<platform::IpPrefix> ParseIpPrefix(std::string_view text);

}  // namespace quorvane::core
