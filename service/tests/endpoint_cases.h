// Endpoints as a hostile or careless document may write them, and what the service makes of
// each: one table for the recording fakes' resolver and for the real one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "fake_platform.h"
#include "platform/net_types.h"

namespace quorvane::testing {

struct EndpointCase {
  std::string_view endpoint;
  // The address a resolver reads the host as; empty where the text is refused before any lookup.
  std::string_view resolves_to;
  // The address used (as AddressText writes it); empty where the start fails with
  // "invalid_endpoint".
  std::string_view used;
};

inline constexpr EndpointCase kEndpointCases[] = {
    // Numbers in legacy forms, which a resolver reads as other addresses than they seem.
    {"127.1:51820", "", ""},
    {"0x7f.1:51820", "", ""},
    {"1.2.3:51820", "", ""},
    {"2130706433:51820", "", ""},
    {"0177.0.0.1:51820", "", ""},
    {"127.0.0.01:51820", "", ""},
    {"198.51.100.1.:51820", "", ""},
    {"[fe80::1%1]:51820", "", ""},
    // Never a remote peer, in every spelling.
    {"0.0.0.0:51820", "0.0.0.0", ""},
    {"0.1.2.3:51820", "0.1.2.3", ""},
    {"[::]:51820", "::", ""},
    {"[::ffff:0.0.0.0]:51820", "::ffff:0.0.0.0", ""},
    {"255.255.255.255:51820", "255.255.255.255", ""},
    {"[::ffff:255.255.255.255]:51820", "::ffff:255.255.255.255", ""},
    {"224.0.0.1:51820", "224.0.0.1", ""},
    {"239.255.255.250:51820", "239.255.255.250", ""},
    {"[::ffff:224.0.0.1]:51820", "::ffff:224.0.0.1", ""},
    {"[ff02::1]:51820", "ff02::1", ""},
    // Loopback: a local relay is not supported (its host route would lead off the machine).
    {"127.0.0.1:51820", "127.0.0.1", ""},
    {"127.8.9.10:51820", "127.8.9.10", ""},
    {"[::1]:51820", "::1", ""},
    {"[::ffff:127.0.0.1]:51820", "::ffff:127.0.0.1", ""},
    // Peers; an IPv4-mapped address is used as the IPv4 address it carries.
    {"198.51.100.1:51820", "198.51.100.1", "198.51.100.1 port 51820"},
    {"[::ffff:198.51.100.1]:51820", "::ffff:198.51.100.1", "198.51.100.1 port 51820"},
    {"::ffff:198.51.100.1:443", "::ffff:198.51.100.1", "198.51.100.1 port 443"},
    {"[2001:db8::7]:51820", "2001:db8::7", "2001:db8:0:0:0:0:0:7 port 51820"},
};

// Checks what ResolveEndpoint gave for `c`: the address to use, or "invalid_endpoint".
inline void ExpectEndpointOutcome(const EndpointCase& c,
                                  const std::optional<platform::SocketAddress>& address,
                                  const std::string& error) {
  if (c.used.empty()) {
    EXPECT_FALSE(address) << c.endpoint;
    EXPECT_EQ(error, "invalid_endpoint") << c.endpoint;
  } else if (!address) {
    ADD_FAILURE() << c.endpoint << " refused with " << error;
  } else {
    EXPECT_EQ(AddressText(*address), c.used) << c.endpoint;
  }
}

}  // namespace quorvane::testing
