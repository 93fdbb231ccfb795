#include "core/tunnel_session.h"

#include <exception>
#include <vector>

#include "core/addresses_routes.h"
#include "core/endpoint.h"
#include "core/ip_prefix.h"
#include "core/key_decoding.h"
#include "core/route_plan.h"
#include "core/tunnel_document.h"
#include "core/tunnel_stats.h"
#include "core/wireguard_configuration.h"
#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

}  // namespace

TunnelSession::TunnelSession(platform::Platform& platform, std::chrono::milliseconds watch_period,
                             MeasurementPace pace)
    : platform_(platform),
      wireguard_module_(platform.wireguard()),
      endpoint_route_(platform.ip_helper()),
      split_tunnel_(platform, watch_period),
      probe_(platform, pace.probe),
      game_paths_(platform, pace.game_round, pace.game_spacing) {}

TunnelSession::~TunnelSession() {
  std::string ignored;
  StopTunnel(ignored);
}

bool TunnelSession::StartTunnel(std::string_view configuration,
                                const platform::CallerIdentity& caller, std::string& error) {
  std::string_view step_code = error_code::kInvalidTunnelConfig;
  try {
    return RunStart(configuration, caller, error, step_code);
  } catch (const std::exception&) {
    // Only allocations throw; the owners below have rolled everything back already.
    error = step_code.ends_with('_')
                ? error_code::WithErrorNumber(step_code, platform::kErrorNotEnoughMemory)
                : std::string(step_code);
    return false;
  }
}

bool TunnelSession::RunStart(std::string_view configuration, const platform::CallerIdentity& caller,
                             std::string& error, std::string_view& step_code) {
  platform::WireGuardModule& wireguard = platform_.wireguard();
  platform::IpHelper& ip_helper = platform_.ip_helper();

  if (tunnel_up()) {
    error = error_code::kTunnelAlreadyRunning;
    return false;
  }
  ended_.clear();

  const TunnelDocument document = ReadTunnelDocument(configuration);
  if (!document.complete()) {
    error = error_code::kInvalidTunnelConfig;
    return false;
  }
  std::optional<platform::Ipv4Address> probe_target;
  if (document.tunnel_probe_ip) {
    probe_target = ValidTunnelProbeAddress(*document.tunnel_probe_ip, document.assigned_ip);
    if (!probe_target) {
      error = error_code::kInvalidTunnelProbeIp;
      return false;
    }
  }
  // No tunnel of this service is up, so a marked endpoint route is a dead predecessor's.
  RemoveStaleEndpointRoutes(ip_helper);

  // Owners are declared so that they release in the order down, close, remove route, unload:
  // the tunnel's own routes go with the adapter before the endpoint's pinned route does.
  step_code = error_code::kEmbeddedTunnelComponentMissing;
  LoadedModule module(wireguard);
  if (!LoadWireGuard(wireguard, module, error)) return false;

  WireGuardApi api;
  if (!ResolveWireGuardApi(wireguard, module.get(), api)) {
    error = error_code::kEmbeddedTunnelApiInvalid;
    return false;
  }
  EndpointHostRoute endpoint_route(ip_helper);
  TunnelAdapter adapter(wireguard, api);
  step_code = error_code::kCreateAdapterFailed;
  if (!CreateTunnelAdapter(wireguard, api, adapter, error)) return false;

  step_code = error_code::kInvalidAllowedIp;
  std::vector<platform::IpPrefix> allowed_ips;
  allowed_ips.reserve(document.allowed_ips.size());
  for (const std::string& entry : document.allowed_ips) {
    const auto prefix = ParseIpPrefix(entry);
    if (!prefix) {
      error = error_code::kInvalidAllowedIp;
      return false;
    }
    allowed_ips.push_back(*prefix);
  }

  RoutePlan plan = PlanRoutes(document.process_beta(), allowed_ips);
  if (probe_target) AddProbeTarget(plan, *probe_target);

  step_code = error_code::kInvalidPrivateKey;
  ConfigurationBuffer configuration_buffer = BuildConfiguration(plan.peer_prefixes);
  if (!DecodeKey(platform_.text(), document.private_key,
                 configuration_buffer.interface_record().private_key)) {
    error = error_code::kInvalidPrivateKey;
    return false;
  }
  if (!DecodeKey(platform_.text(), document.server_public_key,
                 configuration_buffer.peer_record().public_key)) {
    error = error_code::kInvalidServerPublicKey;
    return false;
  }

  step_code = error_code::kInvalidEndpoint;
  const auto endpoint =
      ResolveEndpoint(platform_.resolver(), platform_.text(), document.endpoint, error);
  if (!endpoint) return false;
  configuration_buffer.peer_record().endpoint = *endpoint;

  step_code = error_code::kSetTunnelConfigFailed;
  if (!ApplyConfiguration(wireguard, api, adapter.get(), configuration_buffer, error)) {
    return false;
  }

  step_code = error_code::kCreateEndpointRouteFailed;
  if (!AddEndpointHostRoute(ip_helper, *endpoint, endpoint_route, error)) return false;

  uint64_t luid = 0;
  wireguard.WireGuardGetAdapterLUID(api.get_adapter_luid, adapter.get(), luid);

  step_code = error_code::kConfigureRouteFailed;
  if (!ConfigureAddressAndRoutes(ip_helper, luid, document.assigned_ip, plan.route_prefixes,
                                 error)) {
    return false;
  }

  step_code = error_code::kStartAdapterFailed;
  uint32_t last_error = 0;
  if (!SetAdapterUp(wireguard, api, adapter.get(), last_error)) {
    error = error_code::WithErrorNumber(error_code::kStartAdapterFailed, last_error);
    return false;
  }
  AdapterUpState up(wireguard, api, adapter.get());

  // A failed split-tunnel start leaves its own remains to the next SmartSplit::Stop.
  if (document.process_beta() &&
      !split_tunnel_.Start(luid, document.game_processes, caller, error)) {
    return false;
  }

  auto blueprint = std::make_unique<Blueprint>(Blueprint{
      std::move(configuration_buffer), document.endpoint, *endpoint, document.assigned_ip,
      plan.route_prefixes, document.process_beta(), document.game_processes, caller, probe_target});

  up.Release();
  adapter_ = adapter.Release();
  adapter_luid_ = luid;
  ++tunnel_number_;
  blueprint_ = std::move(blueprint);
  recovery_ = {};
  endpoint_route_.Start(*endpoint, luid, endpoint_route.Release());
  wireguard_module_.Adopt(module.Release());
  WatchComponent();
  StartMeasurements();
  return true;
}

void TunnelSession::StartMeasurements() {
  const auto tunnel_address = AssignedAddress(blueprint_->assigned_ip);
  if (!tunnel_address) return;
  if (blueprint_->probe_target) probe_.Start(*tunnel_address, *blueprint_->probe_target);
  if (blueprint_->process_beta) {
    game_paths_.Start(
        [this](uint32_t max_count) { return split_tunnel_.BusiestDestinations(max_count); },
        *tunnel_address, blueprint_->endpoint);
  }
}

bool TunnelSession::ReadStats(protocol::StatsReading& reading, std::string& error) {
  reading = {};
  if (!tunnel_up()) {
    reading.ended = ended_;
    return true;
  }
  if (!ReadTunnelStats(platform_.wireguard(), wireguard_module_.get(), adapter_, platform_.clock(),
                       reading.stats, error)) {
    return false;
  }
  reading.accelerating = true;
  reading.recovery = recovery_;
  reading.measurements.probe = probe_.Figures();
  reading.measurements.game_paths = game_paths_.Figures();
  if (platform::SplitStatistics game; split_tunnel_.ReadStatistics(game)) {
    reading.game = protocol::GameTraffic{game.live_flows, game.failed_moves};
  }
  if (recovery_.happened()) {
    const uint64_t now = platform_.clock().GetTickCount64();
    reading.recovery.recovered_age_ms = now > recovered_at_ms_ ? now - recovered_at_ms_ : 0;
  }
  return true;
}

void TunnelSession::StopMeasurements() noexcept {
  // Neither is waited for: an echo in flight ends by its deadline, on its own.
  game_paths_.Stop();
  probe_.Stop();
}

bool TunnelSession::StopTunnel(std::string& error) {
  StopMeasurements();
  split_tunnel_.Stop();
  ended_.clear();
  if (!tunnel_up()) return true;

  // The entry points are looked up again: the stop must not call into a module that lost them.
  platform::WireGuardModule& wireguard = platform_.wireguard();
  WireGuardApi api;
  if (wireguard_module_.get() == platform::ModuleHandle::kNull ||
      !ResolveWireGuardApi(wireguard, wireguard_module_.get(), api)) {
    error = error_code::kEmbeddedTunnelApiInvalid;
    return false;
  }

  // Taking the tunnel down is a route change of its own: the watch ends first.
  endpoint_route_.StopWatching();
  SetAdapterDown(wireguard, api, adapter_);
  wireguard.WireGuardCloseAdapter(api.close_adapter, adapter_);
  adapter_ = platform::AdapterHandle::kNull;
  TakeDown({});
  return true;
}

}  // namespace quorvane::core
