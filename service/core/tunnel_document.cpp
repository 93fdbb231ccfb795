/*
 * Pulls a start's values out of the document text and answers simple questions about them. Reading
 * refuses nothing itself: a caller learns from complete() whether the required values are there,
 * and the address functions return nullopt for what they cannot accept.
 */
#include "core/tunnel_document.h"

#include "core/address_text.h"
#include "core/document_reader.h"
#include "core/route_plan.h"

namespace quorvane::core {

bool TunnelDocument::complete() const {
  // The route mode, game processes and probe address may be missing without making the document
  // incomplete.
  return !private_key.empty() && !assigned_ip.empty() && !server_public_key.empty() &&
         !endpoint.empty() && !allowed_ips.empty();
}

bool TunnelDocument::process_beta() const {
  // An exact comparison, so a missing or unknown mode counts as not process beta.
  return route_mode == kProcessBetaMode;
}

TunnelDocument ReadTunnelDocument(std::string_view document) {
  TunnelDocument values;
  values.private_key = ExtractJsonString(document, "private_key");
  values.assigned_ip = ExtractJsonString(document, "assigned_ip");
  values.server_public_key = ExtractJsonString(document, "server_public_key");
  values.endpoint = ExtractJsonString(document, "endpoint");
  values.route_mode = ExtractJsonString(document, "route_mode");
  values.allowed_ips = ExtractJsonStringArray(document, "allowed_ips");
  values.game_processes = ExtractJsonStringArray(document, "game_processes");
  // Present is present, even when empty: an empty value is refused, not taken as none.
  if (document.find("\"tunnel_probe_ip\"") != std::string_view::npos) {
    values.tunnel_probe_ip = ExtractJsonString(document, "tunnel_probe_ip");
  }
  return values;
}

std::optional<std::array<uint8_t, 4>> AssignedAddress(std::string_view assigned_ip) {
  return ParseIpv4Address(assigned_ip.substr(0, assigned_ip.find('/')));
}

std::optional<std::array<uint8_t, 4>> ValidTunnelProbeAddress(std::string_view probe_ip,
                                                              std::string_view assigned_ip) {
  const auto address = ParseIpv4Address(probe_ip);
  if (!address) return std::nullopt;
  const uint8_t first = (*address)[0];
  const bool this_network = first == 0;
  const bool loopback = first == 127;
  const bool link_local = first == 169 && (*address)[1] == 254;
  const bool multicast_or_reserved = first >= 224;  // 240/4 holds the broadcast address
  if (this_network || loopback || link_local || multicast_or_reserved) return std::nullopt;
  // An `assigned_ip` that does not parse gives nullopt, which equals no parsed address.
  if (AssignedAddress(assigned_ip) == address) return std::nullopt;
  return address;
}

}  // namespace quorvane::core
