// The tunnel configuration document a start carries, read as JSON: one object whose top-level
// members the service reads by name. Unknown members, and whatever is nested in any member, are
// ignored; a member the service reads that is given twice or as another JSON type refuses the
// whole document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_memory.h"
#include "platform/net_types.h"

namespace quorvane::core {

struct TunnelDocument {
  SecretText private_key;  // Base64 as written, never in an ordinary string
  std::string assigned_ip;
  std::string server_public_key;
  std::string endpoint;
  std::string route_mode;
  std::vector<std::string> allowed_ips;
  std::vector<std::string> game_processes;
  // The node's own address inside the tunnel, where it answers probes; absent when the document
  // names none.
  std::optional<platform::SocketAddress> tunnel_probe_ip;

  // The four strings are non-empty and allowed_ips has an item.
  bool complete() const;
  bool process_beta() const;
};

// Reads `text` into `document`. Fails with "tunnel_config_too_large" above a start frame's
// payload limit, "invalid_tunnel_config" for an empty text, "malformed_tunnel_config" for
// anything but one JSON object, "duplicate_document_member", "invalid_document_member_type"
// (strings, and arrays of strings for allowed_ips and game_processes), and
// "invalid_tunnel_probe_ip" for a probe address that is not a dotted IPv4 address. Throws only
// std::bad_alloc.
bool ReadTunnelDocument(std::string_view text, TunnelDocument& document, std::string& error);

}  // namespace quorvane::core
