// The values of a tunnel configuration document that a start uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

struct TunnelDocument {
  std::string private_key;
  std::string assigned_ip;
  std::string server_public_key;
  std::string endpoint;
  std::string route_mode;
  std::vector<std::string> allowed_ips;
  std::vector<std::string> game_processes;
  // The node's address inside the tunnel, which the service probes; nullopt when absent.
  std::optional<std::string> tunnel_probe_ip;

  // The four strings are non-empty and allowed_ips has an item.
  bool complete() const;
  bool process_beta() const;
};

// The probe address a document may name: an IPv4 unicast address (not this network, loopback,
// link-local, multicast or reserved, broadcast included) other than the tunnel's own address
// (`assigned_ip`, "a.b.c.d/n"). nullopt for anything else.
std::optional<std::array<uint8_t, 4>> ValidTunnelProbeAddress(std::string_view probe_ip,
                                                              std::string_view assigned_ip);

// The address part of `assigned_ip` ("a.b.c.d/n"), when it is an IPv4 address.
std::optional<std::array<uint8_t, 4>> AssignedAddress(std::string_view assigned_ip);

TunnelDocument ReadTunnelDocument(std::string_view document);

}  // namespace quorvane::core
