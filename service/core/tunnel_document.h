// The values of a tunnel configuration document that a start uses.
#pragma once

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

  // The four strings are non-empty and allowed_ips has an item.
  bool complete() const;
  bool process_beta() const;
};

TunnelDocument ReadTunnelDocument(std::string_view document);

}  // namespace quorvane::core
