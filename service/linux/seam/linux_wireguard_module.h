// The WireGuard component on Linux: wireguard-go, found beside the service executable or at the
// distribution's path. "Loading" it finds the program; each adapter is a wireguard-go process
// the service owns, configured from the same buffer the Windows DLL receives. The adapter LUID is
// the interface index, and its state is the link's administrative state.
#pragma once

#include "platform/wireguard_module.h"

namespace quorvane::linux_seam {

class LinuxWireGuardModule final : public platform::WireGuardModule {
 public:
  uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t capacity) override;
  platform::ModuleHandle LoadLibraryExW(const std::u16string& path, uint32_t flags,
                                        uint32_t& last_error) override;
  platform::EntryPoint GetProcAddress(platform::ModuleHandle module, const char* name) override;
  bool FreeLibrary(platform::ModuleHandle module) override;
  platform::AdapterHandle WireGuardCreateAdapter(platform::EntryPoint entry,
                                                 const std::u16string& name,
                                                 const std::u16string& tunnel_type,
                                                 const platform::Guid* requested_guid,
                                                 uint32_t& last_error) override;
  void WireGuardCloseAdapter(platform::EntryPoint entry, platform::AdapterHandle adapter) override;
  void WireGuardGetAdapterLUID(platform::EntryPoint entry, platform::AdapterHandle adapter,
                               uint64_t& luid) override;
  bool WireGuardSetConfiguration(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                 const void* configuration, uint32_t bytes,
                                 uint32_t& last_error) override;
  bool WireGuardSetAdapterState(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                uint32_t state, uint32_t& last_error) override;
  bool WireGuardGetConfiguration(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                 void* configuration, uint32_t& bytes,
                                 uint32_t& last_error) override;
  // The adapter's wireguard-go process ending by itself.
  uint32_t WatchAdapterComponent(platform::AdapterHandle adapter,
                                 std::function<void()> on_lost) override;
};

}  // namespace quorvane::linux_seam
