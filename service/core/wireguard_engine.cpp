/*
 * Takes a WireGuard tunnel from DLL to running adapter in steps that feed one another:
 * LoadWireGuard yields a module, ResolveWireGuardApi turns it into entry points, and
 * CreateTunnelAdapter uses those to make the adapter that the configuration and state calls act
 * on. The owners treat kNull as nothing to undo, so a handle is given away by nulling the field.
 * Teardown must run in reverse: adapter down, adapter closed, module freed, because the first two
 * still call through the module's entry points.
 */
#include "core/wireguard_engine.h"

#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

}  // namespace

void LoadedModule::Adopt(platform::ModuleHandle module) {
  // Frees a module held from before, which would otherwise stay loaded with no owner once module_
  // is overwritten.
  Reset();
  module_ = module;
}

platform::ModuleHandle LoadedModule::Release() {
  const platform::ModuleHandle module = module_;
  module_ = platform::ModuleHandle::kNull;
  return module;
}

void LoadedModule::Reset() {
  // Release() nulls the field before FreeLibrary runs, so a later Reset, such as the destructor's,
  // cannot free the same handle twice.
  if (module_ != platform::ModuleHandle::kNull) wireguard_.FreeLibrary(Release());
}

TunnelAdapter::~TunnelAdapter() {
  if (adapter_ != platform::AdapterHandle::kNull) {
    wireguard_.WireGuardCloseAdapter(api_.close_adapter, adapter_);
  }
}

platform::AdapterHandle TunnelAdapter::Release() {
  const platform::AdapterHandle adapter = adapter_;
  adapter_ = platform::AdapterHandle::kNull;
  return adapter;
}

AdapterUpState::~AdapterUpState() {
  // The adapter must still be open here, so declare this guard after the TunnelAdapter that owns
  // the handle. A failure goes unreported.
  if (adapter_ != platform::AdapterHandle::kNull) SetAdapterDown(wireguard_, api_, adapter_);
}

std::optional<std::u16string> WireGuardPathBeside(std::u16string_view executable_path) {
  // Stops one past the last separator: for "C:\app\svc.exe" last is 7, the directory becomes
  // "C:\app" and the result "C:\app\wireguard.dll".
  std::size_t last = executable_path.size();
  while (last > 0 && !IsSeparator(executable_path[last - 1])) --last;
  if (last == 0) return std::nullopt;  // relative: the search path must never decide
  const char16_t separator = executable_path[last - 1];

  // Separators that end the directory are dropped and exactly one is put back, so a root ("/",
  // "C:\") keeps its separator and no path gets a doubled one.
  std::u16string directory(executable_path.substr(0, last - 1));
  while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();
  directory += separator;
  directory += kWireGuardDllName;
  return directory;
}

bool LoadWireGuard(platform::WireGuardModule& wireguard, LoadedModule& module, std::string& error) {
  std::u16string path(kModulePathCapacity, u'\0');
  // On truncation the call returns the full buffer size, so 259 characters is the longest path
  // accepted.
  const uint32_t length = wireguard.GetModuleFileNameW(path.data(), kModulePathCapacity);
  // A truncated path names another directory, whose DLL must not be loaded.
  if (length == 0 || length >= kModulePathCapacity) {
    error = error_code::kResolveServicePathFailed;
    return false;
  }
  path.resize(length);
  const auto dll_path = WireGuardPathBeside(path);
  if (!dll_path) {
    error = error_code::kResolveServicePathFailed;
    return false;
  }
  uint32_t last_error = 0;
  const platform::ModuleHandle loaded =
      wireguard.LoadLibraryExW(*dll_path, kWireGuardLoadFlags, last_error);
  // Every load failure gets this one code, whether the DLL itself or one of its dependencies was
  // not found; last_error is not passed on.
  if (loaded == platform::ModuleHandle::kNull) {
    error = error_code::kEmbeddedTunnelComponentMissing;
    return false;
  }
  module.Adopt(loaded);
  return true;
}

bool ResolveWireGuardApi(platform::WireGuardModule& wireguard, platform::ModuleHandle module,
                         WireGuardApi& api) {
  namespace entry = platform::wireguard_entry;
  // All five are looked up before any is tested, so after a false return the table may be partly
  // filled and must not be used.
  api.create_adapter = wireguard.GetProcAddress(module, entry::kCreateAdapter);
  api.close_adapter = wireguard.GetProcAddress(module, entry::kCloseAdapter);
  api.get_adapter_luid = wireguard.GetProcAddress(module, entry::kGetAdapterLuid);
  api.set_configuration = wireguard.GetProcAddress(module, entry::kSetConfiguration);
  api.set_adapter_state = wireguard.GetProcAddress(module, entry::kSetAdapterState);
  constexpr auto kNull = platform::EntryPoint::kNull;
  return api.create_adapter != kNull && api.close_adapter != kNull &&
         api.get_adapter_luid != kNull && api.set_configuration != kNull &&
         api.set_adapter_state != kNull;
}

bool CreateTunnelAdapter(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                         TunnelAdapter& adapter, std::string& error) {
  uint32_t last_error = 0;
  const platform::AdapterHandle created =
      wireguard.WireGuardCreateAdapter(api.create_adapter, std::u16string(kAdapterName),
                                       std::u16string(kTunnelType), &kAdapterGuid, last_error);
  if (created == platform::AdapterHandle::kNull) {
    // The system's error number becomes the suffix: 5 gives "create_adapter_failed_5". The owner
    // passed in is left untouched.
    error = error_code::WithErrorNumber(error_code::kCreateAdapterFailed, last_error);
    return false;
  }
  adapter.Adopt(created);
  return true;
}

bool ApplyConfiguration(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                        platform::AdapterHandle adapter, const ConfigurationBuffer& buffer,
                        std::string& error) {
  uint32_t last_error = 0;
  if (!wireguard.WireGuardSetConfiguration(api.set_configuration, adapter, buffer.data(),
                                           buffer.size(), last_error)) {
    error = error_code::WithErrorNumber(error_code::kSetTunnelConfigFailed, last_error);
    return false;
  }
  return true;
}

bool SetAdapterUp(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                  platform::AdapterHandle adapter, uint32_t& last_error) {
  return wireguard.WireGuardSetAdapterState(api.set_adapter_state, adapter,
                                            platform::kWireGuardAdapterStateUp, last_error);
}

bool SetAdapterDown(platform::WireGuardModule& wireguard, const WireGuardApi& api,
                    platform::AdapterHandle adapter) {
  // The reason for a failure stays in this local; callers learn only that it failed.
  uint32_t last_error = 0;
  return wireguard.WireGuardSetAdapterState(api.set_adapter_state, adapter,
                                            platform::kWireGuardAdapterStateDown, last_error);
}

}  // namespace quorvane::core
