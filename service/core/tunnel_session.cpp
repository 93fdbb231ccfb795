#include "core/tunnel_session.h"

#include <exception>
#include <vector>

#include "core/addresses_routes.h"
#include "core/tunnel_stats.h"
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
      measurements_(platform, pace) {}

TunnelSession::~TunnelSession() {
  std::string ignored;
  StopTunnel(ignored);
}

bool TunnelSession::StartTunnel(std::string_view configuration,
                                const platform::CallerIdentity& caller, std::string& error) {
  std::string_view step_code = error_code::kOutOfMemory;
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

  // The whole document is judged before the module is loaded or an adapter exists.
  std::unique_ptr<TunnelBlueprint> blueprint =
      DrawBlueprint(platform_, configuration, caller, error);
  if (!blueprint) return false;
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

  step_code = error_code::kSetTunnelConfigFailed;
  if (!ApplyConfiguration(wireguard, api, adapter.get(), blueprint->configuration, error)) {
    return false;
  }

  step_code = error_code::kCreateEndpointRouteFailed;
  if (!AddEndpointHostRoute(ip_helper, blueprint->endpoint, endpoint_route, error)) return false;

  uint64_t luid = 0;
  wireguard.WireGuardGetAdapterLUID(api.get_adapter_luid, adapter.get(), luid);

  step_code = error_code::kConfigureRouteFailed;
  if (!ConfigureAddressAndRoutes(ip_helper, luid, blueprint->assigned_ip, blueprint->route_prefixes,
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
  if (blueprint->process_beta &&
      !split_tunnel_.Start(luid, blueprint->game_processes, caller, error)) {
    return false;
  }

  up.Release();
  adapter_ = adapter.Release();
  adapter_luid_ = luid;
  ++tunnel_number_;
  const platform::SocketAddress endpoint = blueprint->endpoint;
  blueprint_ = std::move(blueprint);
  recovery_ = {};
  endpoint_route_.Start(endpoint, luid, endpoint_route.Release());
  wireguard_module_.Adopt(module.Release());
  WatchComponent();
  measurements_.Start(*blueprint_, split_tunnel_);
  return true;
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
  reading.measurements = measurements_.Figures();
  if (platform::SplitStatistics game; split_tunnel_.ReadStatistics(game)) {
    reading.game = protocol::GameTraffic{game.live_flows, game.failed_moves};
  }
  if (recovery_.happened()) {
    const uint64_t now = platform_.clock().GetTickCount64();
    reading.recovery.recovered_age_ms = now > recovered_at_ms_ ? now - recovered_at_ms_ : 0;
  }
  return true;
}

bool TunnelSession::StopTunnel(std::string& error) {
  measurements_.Stop();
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
