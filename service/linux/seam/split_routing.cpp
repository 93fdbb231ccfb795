/*
 * Turns the core's UTF-16 adapter name and its list of direct destinations into text for the Linux
 * side, and looks up the tunnel's IPv4 address by that name. Nothing is cached: each call asks
 * again, so the address follows the interface as it comes and goes.
 */
#include "split_routing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "core/route_request.h"
#include "core/wireguard_engine.h"
#include "utf8.h"

namespace quorvane::linux_seam {

std::string TunnelName() {
  return Utf16ToUtf8Strict(core::kAdapterName).value_or(std::string());
}

std::optional<std::string> TunnelAddress() {
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return std::nullopt;
  const std::string tunnel = TunnelName();
  std::optional<std::string> found;
  for (const ifaddrs* item = addresses; item != nullptr && !found; item = item->ifa_next) {
    // An interface with no address is listed with a null ifa_addr, so that test must come before
    // the family is read.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET ||
        tunnel != item->ifa_name) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(addresses);
  return found;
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
