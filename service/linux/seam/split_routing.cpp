/*
 * Renders core constants as text: the adapter name in UTF-8 and the direct destinations as a
 * comma-separated list of prefixes.
 */
#include "split_routing.h"

#include <arpa/inet.h>

#include "core/route_request.h"
#include "core/wireguard_engine.h"
#include "utf8.h"

namespace quorvane::linux_seam {

std::string TunnelName() {
  // A name that is not valid UTF-16 becomes an empty string.
  return Utf16ToUtf8Strict(core::kAdapterName).value_or(std::string());
}

std::string SplitDirectDestinationsText() {
  std::string text;
  for (const core::Ipv4Network& network : core::kDirectDestinations) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, network.address.data(), address, sizeof address);
    if (!text.empty()) text += ", ";
    text.append(address).append("/").append(std::to_string(network.prefix_length));
  }
  return text;
}

}  // namespace quorvane::linux_seam
