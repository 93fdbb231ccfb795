// How a running tunnel heals: its component started again after it died, its endpoint looked up
// and pinned again after a resume from sleep; and how it ends when it cannot heal.
#include <string>

#include "core/addresses_routes.h"
#include "core/endpoint.h"
#include "core/tunnel_session.h"
#include "protocol/error_codes.h"

namespace quorvane::core {

namespace error_code = protocol::error_code;

void TunnelSession::WatchComponent() {
  // A platform whose component cannot die on its own (the DLL) declines; the tunnel runs as
  // before. The callback only reports: the work happens where the session's owner runs it.
  platform_.wireguard().WatchAdapterComponent(adapter_, [this, number = tunnel_number_] {
    if (loss_handler_) loss_handler_(number);
  });
}

void TunnelSession::TakeDown(std::string_view ended) {
  measurements_.Stop();
  split_tunnel_.Stop();
  endpoint_route_.StopWatching();
  endpoint_route_.RemoveRoute();
  wireguard_module_.Reset();
  blueprint_.reset();
  recovery_ = {};
  ended_ = ended;
}

void TunnelSession::RestartComponent(uint64_t tunnel_number) {
  if (!tunnel_up() || tunnel_number != tunnel_number_) return;

  // What lived on the dead component's interface went with it; what the route keeper holds for
  // it goes now, and the dead adapter is closed (its leftovers removed). Game mode stays: it holds
  // the game's traffic off the direct path until the new adapter takes it. The measurements go
  // on: their unanswered echoes are the outage, the first answers the heal.
  endpoint_route_.StopWatching();
  platform::WireGuardModule& wireguard = platform_.wireguard();
  WireGuardApi api;
  const bool resolved = ResolveWireGuardApi(wireguard, wireguard_module_.get(), api);
  if (resolved) wireguard.WireGuardCloseAdapter(api.close_adapter, adapter_);
  adapter_ = platform::AdapterHandle::kNull;

  std::string error;
  if (!resolved || !RebuildAdapter(error)) {
    TakeDown(error_code::kTunnelComponentLost);
    return;
  }
  ++recovery_.component_restarts;
  NoteRecovery();
}

bool TunnelSession::RebuildAdapter(std::string& error) {
  platform::WireGuardModule& wireguard = platform_.wireguard();
  platform::IpHelper& ip_helper = platform_.ip_helper();
  WireGuardApi api;
  if (!ResolveWireGuardApi(wireguard, wireguard_module_.get(), api)) {
    error = error_code::kEmbeddedTunnelApiInvalid;
    return false;
  }
  TunnelAdapter adapter(wireguard, api);
  if (!CreateTunnelAdapter(wireguard, api, adapter, error) ||
      !ApplyConfiguration(wireguard, api, adapter.get(), blueprint_->configuration, error)) {
    return false;
  }
  uint64_t luid = 0;
  wireguard.WireGuardGetAdapterLUID(api.get_adapter_luid, adapter.get(), luid);
  if (!ConfigureAddressAndRoutes(ip_helper, luid, blueprint_->assigned_ip,
                                 blueprint_->route_prefixes, error)) {
    return false;
  }
  uint32_t last_error = 0;
  if (!SetAdapterUp(wireguard, api, adapter.get(), last_error)) {
    error = error_code::WithErrorNumber(error_code::kStartAdapterFailed, last_error);
    return false;
  }
  AdapterUpState up(wireguard, api, adapter.get());
  if (blueprint_->process_beta && !split_tunnel_.FollowAdapter(luid) &&
      !split_tunnel_.Start(luid, blueprint_->game_processes, blueprint_->caller, error)) {
    return false;
  }
  up.Release();
  adapter_ = adapter.Release();
  adapter_luid_ = luid;
  ++tunnel_number_;
  // The endpoint route survived on the physical network; the keeper holds it on.
  endpoint_route_.Start(blueprint_->endpoint, luid, endpoint_route_.held_route());
  endpoint_route_.Recheck();
  WatchComponent();
  return true;
}

void TunnelSession::Resume() {
  if (!tunnel_up()) return;
  // A name may lead elsewhere on the network the machine woke up in. A lookup that fails (the
  // network is not back yet) keeps the address the tunnel has.
  std::string error;
  const auto endpoint =
      ResolveEndpoint(platform_.resolver(), platform_.text(), blueprint_->endpoint_text, error);
  if (endpoint && !(*endpoint == blueprint_->endpoint)) MoveEndpoint(*endpoint);
  // Sleep may have outlasted a network change the route watch saw no notice of.
  endpoint_route_.Recheck();
  ++recovery_.resumes;
  NoteRecovery();
}

void TunnelSession::MoveEndpoint(const platform::SocketAddress& endpoint) {
  platform::WireGuardModule& wireguard = platform_.wireguard();
  WireGuardApi api;
  if (!ResolveWireGuardApi(wireguard, wireguard_module_.get(), api)) return;
  const platform::SocketAddress old_endpoint = blueprint_->endpoint;
  const auto old_route = endpoint_route_.held_route();
  // The new address is pinned first: the component greets the peer as soon as it learns the
  // address, and that packet must leave on the physical network, not enter the tunnel.
  endpoint_route_.StopWatching();
  endpoint_route_.Start(endpoint, adapter_luid_, std::nullopt);
  endpoint_route_.Recheck();
  blueprint_->configuration.peer_record().endpoint = endpoint;
  std::string error;
  if (ApplyConfiguration(wireguard, api, adapter_, blueprint_->configuration, error)) {
    blueprint_->endpoint = endpoint;
    if (old_route) RemoveEndpointHostRoute(platform_.ip_helper(), *old_route);
    return;
  }
  // The component keeps the old address: so does the pin.
  blueprint_->configuration.peer_record().endpoint = old_endpoint;
  endpoint_route_.StopWatching();
  endpoint_route_.RemoveRoute();
  endpoint_route_.Start(old_endpoint, adapter_luid_, old_route);
}

}  // namespace quorvane::core
