/*
 * Turns a configuration document into the values a start uses, each key looked up on its own, with
 * presence tested afterwards and formats left to the start that parses them.
 */
#include "core/tunnel_document.h"

#include "core/document_reader.h"
#include "core/route_plan.h"

namespace quorvane::core {

// Route mode and game processes are not required: without them the start simply runs with game
// mode off.
bool TunnelDocument::complete() const {
  return !private_key.empty() && !assigned_ip.empty() && !server_public_key.empty() &&
         !endpoint.empty() && !allowed_ips.empty();
}

bool TunnelDocument::process_beta() const {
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
  return values;
}

}  // namespace quorvane::core
