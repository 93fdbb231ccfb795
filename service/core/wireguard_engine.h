// The WireGuard DLL: finding and loading it beside the service, its entry-point table, the
// adapter, its configuration and state. Module and adapter are held by owners that release them
// when they go out of scope unless handed over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/wireguard_configuration.h"
#include "platform/wireguard_module.h"

namespace quorvane::core {

inline constexpr std::u16string_view kAdapterName = u"VELMORANTE";
inline constexpr std::u16string_view kTunnelType = u"VELMORANTE";
inline constexpr std::u16string_view kWireGuardDllName = u"wireguard.dll";
// The adapter is always requested under this GUID, so Windows sees the same network interface
// at every start instead of a new one (and a new network profile) per session. Derived once from
// the adapter name: the name-based (SHA-1) UUID of "VELMORANTE" in the DNS namespace,
// 5bbd9dfc-83ab-55ae-a497-45b6f04b1766.
inline constexpr platform::Guid kAdapterGuid = {
    0x5bbd9dfc, 0x83ab, 0x55ae, {0xa4, 0x97, 0x45, 0xb6, 0xf0, 0x4b, 0x17, 0x66}};
inline constexpr uint32_t kModulePathCapacity = 260;
// The DLL is named by its full path; its dependencies come from the system directory only, so
// no DLL beside the service can stand in for one of them.
inline constexpr uint32_t kWireGuardLoadFlags = platform::kLoadLibrarySearchSystem32;

struct WireGuardApi {
  platform::EntryPoint create_adapter = platform::EntryPoint::kNull;
  platform::EntryPoint close_adapter = platform::EntryPoint::kNull;
  platform::EntryPoint get_adapter_luid = platform::EntryPoint::kNull;
  platform::EntryPoint set_configuration = platform::EntryPoint::kNull;
  platform::EntryPoint set_adapter_state = platform::EntryPoint::kNull;
};

// Owns a loaded module; FreeLibrary when it goes.
class LoadedModule {
 public:
  explicit LoadedModule(platform::WireGuardModule& wireguard) : wireguard_(wireguard) {}
  ~LoadedModule() { Reset(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  platform::ModuleHandle get() const { return module_; }
  void Adopt(platform::ModuleHandle module);
  platform::ModuleHandle Release();
  void Reset();

 private:
  platform::WireGuardModule& wireguard_;
  platform::ModuleHandle module_ = platform::ModuleHandle::kNull;
};

// Owns an adapter; WireGuardCloseAdapter when it goes.
class TunnelAdapter {
 public:
  TunnelAdapter(platform::WireGuardModule& wireguard, const WireGuardApi& api)
      : wireguard_(wireguard), api_(api) {}
  ~TunnelAdapter();
  TunnelAdapter(const TunnelAdapter&) = delete;
  TunnelAdapter& operator=(const TunnelAdapter&) = delete;

  platform::AdapterHandle get() const { return adapter_; }
  void Adopt(platform::AdapterHandle adapter) { adapter_ = adapter; }
  platform::AdapterHandle Release();

 private:
  platform::WireGuardModule& wireguard_;
  WireGuardApi api_;
  platform::AdapterHandle adapter_ = platform::AdapterHandle::kNull;
};

// Switches an adapter that was switched up down again when it goes, unless released.
class AdapterUpState {
 public:
  AdapterUpState(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                 platform::AdapterHandle adapter)
      : wireguard_(wireguard), api_(api), adapter_(adapter) {}
  ~AdapterUpState();
  AdapterUpState(const AdapterUpState&) = delete;
  AdapterUpState& operator=(const AdapterUpState&) = delete;

  void Release() { adapter_ = platform::AdapterHandle::kNull; }

 private:
  platform::WireGuardModule& wireguard_;
  WireGuardApi api_;
  platform::AdapterHandle adapter_;
};

// "<directory of executable_path><separator>wireguard.dll", or nullopt for a path without a
// directory.
std::optional<std::u16string> WireGuardPathBeside(std::u16string_view executable_path);

// Finds the service's own path and loads the DLL beside it into `module`. Fails with
// "resolve_service_path_failed" or "embedded_tunnel_component_missing".
bool LoadWireGuard(platform::WireGuardModule& wireguard, LoadedModule& module, std::string& error);

// Looks up all five entry points in table order; true when none is missing.
bool ResolveWireGuardApi(platform::WireGuardModule& wireguard, platform::ModuleHandle module,
                         WireGuardApi& api);

// Creates the adapter into `adapter`; "create_adapter_failed_<n>" on failure.
bool CreateTunnelAdapter(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                         TunnelAdapter& adapter, std::string& error);

// Hands the buffer to the adapter; "set_tunnel_config_failed_<n>" on failure.
bool ApplyConfiguration(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                        platform::AdapterHandle adapter, const ConfigurationBuffer& buffer,
                        std::string& error);

// Adapter state up or down; on false `last_error` holds the reason.
bool SetAdapterUp(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                  platform::AdapterHandle adapter, uint32_t& last_error);
bool SetAdapterDown(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                    platform::AdapterHandle adapter);

}  // namespace quorvane::core
