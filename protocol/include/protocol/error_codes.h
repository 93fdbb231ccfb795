// Error codes a failed start or stop carries in its error body. A code ending in an underscore is
// followed by an unsigned decimal Windows error number (see WithErrorNumber).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::protocol::error_code {

inline constexpr std::string_view kTunnelAlreadyRunning = "tunnel_already_running";
inline constexpr std::string_view kInvalidTunnelConfig = "invalid_tunnel_config";
inline constexpr std::string_view kResolveServicePathFailed = "resolve_service_path_failed";
inline constexpr std::string_view kEmbeddedTunnelComponentMissing =
    "embedded_tunnel_component_missing";
inline constexpr std::string_view kEmbeddedTunnelApiInvalid = "embedded_tunnel_api_invalid";
inline constexpr std::string_view kCreateAdapterFailed = "create_adapter_failed_";
inline constexpr std::string_view kInvalidAllowedIp = "invalid_allowed_ip";
inline constexpr std::string_view kInvalidPrivateKey = "invalid_private_key";
inline constexpr std::string_view kInvalidServerPublicKey = "invalid_server_public_key";
inline constexpr std::string_view kInvalidEndpoint = "invalid_endpoint";
// The document's tunnel_probe_ip is present but not an address the probe may be sent to.
inline constexpr std::string_view kInvalidTunnelProbeIp = "invalid_tunnel_probe_ip";
inline constexpr std::string_view kResolveEndpointTimeout = "resolve_endpoint_timeout";
inline constexpr std::string_view kServiceStopping = "service_stopping";
inline constexpr std::string_view kSetTunnelConfigFailed = "set_tunnel_config_failed_";
inline constexpr std::string_view kResolveEndpointRouteFailed = "resolve_endpoint_route_failed_";
inline constexpr std::string_view kCreateEndpointRouteFailed = "create_endpoint_route_failed_";
inline constexpr std::string_view kInvalidAssignedAddress = "invalid_assigned_address";
inline constexpr std::string_view kConfigureAddressFailed = "configure_address_failed_";
inline constexpr std::string_view kConfigureRouteFailed = "configure_route_failed_";
inline constexpr std::string_view kStartAdapterFailed = "start_adapter_failed_";
inline constexpr std::string_view kSmartSplitDriverUnavailable = "smart_split_driver_unavailable_";
inline constexpr std::string_view kSmartSplitProcessRulesEmpty = "smart_split_process_rules_empty";
inline constexpr std::string_view kSmartSplitWatchFailed = "smart_split_watch_failed_";
inline constexpr std::string_view kWfpEngineOpenFailed = "wfp_engine_open_failed_";
inline constexpr std::string_view kWfpTransactionFailed = "wfp_transaction_failed_";
inline constexpr std::string_view kWfpProviderFailed = "wfp_provider_failed_";
inline constexpr std::string_view kWfpSublayerFailed = "wfp_sublayer_failed_";
inline constexpr std::string_view kWfpCalloutFailed = "wfp_callout_failed_";
inline constexpr std::string_view kWfpFilterFailed = "wfp_filter_failed_";
inline constexpr std::string_view kWfpCommitFailed = "wfp_commit_failed_";
inline constexpr std::string_view kReadTunnelStatsFailed = "read_tunnel_stats_failed_";
// Why a tunnel ended by itself (a Stats answer's "ended"): its component died and could not be
// started again; everything it had set up is gone.
inline constexpr std::string_view kTunnelComponentLost = "tunnel_component_lost";

// The service ran out of memory during the operation; whatever it had set up is undone.
inline constexpr std::string_view kOutOfMemory = "out_of_memory";

// Codes of the frame-level answers (control_frame.h bodies): a refused caller, a frame that is not
// a request, another protocol version, an operation the service does not know.
inline constexpr std::string_view kAccessDenied = "access_denied";
inline constexpr std::string_view kInvalidFrame = "invalid_frame";
inline constexpr std::string_view kUnsupportedVersion = "unsupported_version";
inline constexpr std::string_view kUnknownOperation = "unknown_operation";

// Every code above, for controllers that must have an answer to each of them.
inline constexpr std::array kAll{
    kTunnelAlreadyRunning,
    kInvalidTunnelConfig,
    kResolveServicePathFailed,
    kEmbeddedTunnelComponentMissing,
    kEmbeddedTunnelApiInvalid,
    kCreateAdapterFailed,
    kInvalidAllowedIp,
    kInvalidPrivateKey,
    kInvalidServerPublicKey,
    kInvalidEndpoint,
    kInvalidTunnelProbeIp,
    kSetTunnelConfigFailed,
    kResolveEndpointRouteFailed,
    kCreateEndpointRouteFailed,
    kInvalidAssignedAddress,
    kConfigureAddressFailed,
    kConfigureRouteFailed,
    kStartAdapterFailed,
    kSmartSplitDriverUnavailable,
    kSmartSplitProcessRulesEmpty,
    kSmartSplitWatchFailed,
    kWfpEngineOpenFailed,
    kWfpTransactionFailed,
    kWfpProviderFailed,
    kWfpSublayerFailed,
    kWfpCalloutFailed,
    kWfpFilterFailed,
    kWfpCommitFailed,
    kResolveEndpointTimeout,
    kServiceStopping,
    kReadTunnelStatsFailed,
    kTunnelComponentLost,
    kOutOfMemory,
    kAccessDenied,
    kInvalidFrame,
    kUnsupportedVersion,
    kUnknownOperation,
};

// prefix + the number as an unsigned 32-bit decimal, no leading zeros: ("x_", 0x80320009) gives
// "x_2150760457".
inline std::string WithErrorNumber(std::string_view prefix, uint32_t number) {
  std::string code(prefix);
  code += std::to_string(number);
  return code;
}

}  // namespace quorvane::protocol::error_code
