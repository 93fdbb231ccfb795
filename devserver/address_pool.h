// Tunnel addresses for sessions, handed out from one IPv4 prefix and returned on deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace devserver {

class AddressPool {
 public:
  // `prefix` as address/length, for example 10.77.0.0/16. The network address, the first host
  // (kept for the node side) and the broadcast address are never handed out.
  static std::optional<AddressPool> Parse(const std::string& prefix);

  // The first host, kept for the node side: its address inside the tunnel ("a.b.c.d").
  std::string NodeAddress() const;

  // The lowest free address as "a.b.c.d/32", or nothing when the pool is exhausted.
  std::optional<std::string> Take();
  void Release(const std::string& assigned);

 private:
  AddressPool(uint32_t first, uint32_t last) : first_(first), last_(last) {}

  uint32_t first_;
  uint32_t last_;
  std::set<uint32_t> in_use_;
};

}  // namespace devserver
