/*
 * Keeps a prefix as a range of host-order integers and hands them out lowest first. The set of
 * taken integers is the only state that changes, so a released address can be given out again at
 * once.
 */
#include "address_pool.h"

#include <arpa/inet.h>

namespace devserver {
namespace {

std::string Format(uint32_t host_order) {
  in_addr address{htonl(host_order)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return std::string(text) + "/32";
}

}  // namespace

std::optional<AddressPool> AddressPool::Parse(const std::string& prefix) {
  const auto slash = prefix.find('/');
  if (slash == std::string::npos) return std::nullopt;
  in_addr address{};
  if (inet_pton(AF_INET, prefix.substr(0, slash).c_str(), &address) != 1) return std::nullopt;
  int length = -1;
  try {
    std::size_t used = 0;
    length = std::stoi(prefix.substr(slash + 1), &used);
    // stoi stops at the first non-digit, so this rejects text such as "16x".
    if (used != prefix.size() - slash - 1) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (length < 8 || length > 29) return std::nullopt;  // room for at least a few clients
  const uint32_t mask = ~uint32_t{0} << (32 - length);
  const uint32_t network = ntohl(address.s_addr) & mask;
  return AddressPool(network + 2, (network | ~mask) - 1);
}

std::string AddressPool::NodeAddress() const {
  const std::string host = Format(first_ - 1);
  return host.substr(0, host.find('/'));
}

std::optional<std::string> AddressPool::Take() {
  for (uint32_t candidate = first_; candidate <= last_; ++candidate) {
    // A failed insert means the address is taken.
    if (in_use_.insert(candidate).second) return Format(candidate);
  }
  return std::nullopt;
}

void AddressPool::Release(const std::string& assigned) {
  // Without a slash, substr takes the whole string, so a bare address works too.
  const auto slash = assigned.find('/');
  in_addr address{};
  if (inet_pton(AF_INET, assigned.substr(0, slash).c_str(), &address) == 1)
    in_use_.erase(ntohl(address.s_addr));
}

}  // namespace devserver
