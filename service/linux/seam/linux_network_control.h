// IP Helper, the filtering engine and the split-tunnel driver on Linux. Routes and addresses go
// through rtnetlink (the interface LUID is the interface index). There is no split-tunnel driver
// or filtering engine here: those report honest failures (the device is missing, 2; the engine
// is not supported, 50), never success.
#pragma once

#include "platform/filter_engine.h"
#include "platform/ip_helper.h"
#include "platform/split_device.h"

namespace quorvane::linux_seam {

class LinuxIpHelper final : public platform::IpHelper {
 public:
  uint32_t GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                         const platform::SocketAddress* source_address,
                         const platform::SocketAddress& destination_address,
                         uint32_t address_sort_options, platform::ForwardRow& best_route,
                         platform::SocketAddress& best_source_address) override;
  void InitializeIpForwardEntry(platform::ForwardRow& row) override;
  uint32_t CreateIpForwardEntry2(const platform::ForwardRow& row) override;
  uint32_t DeleteIpForwardEntry2(const platform::ForwardRow& row) override;
  void InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) override;
  uint32_t CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) override;
  uint32_t GetIpForwardTable2(uint16_t family, std::vector<platform::ForwardRow>& rows) override;
  uint32_t NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                          platform::ChangeNotification& handle) override;
  void CancelMibChangeNotify2(platform::ChangeNotification handle) override;
};

class LinuxFilterEngine final : public platform::FilterEngine {
 public:
  uint32_t FwpmEngineOpen0(const char16_t* server_name, uint32_t authn_service,
                           const platform::FwpmSession& session,
                           platform::EngineHandle& engine) override;
  uint32_t FwpmEngineClose0(platform::EngineHandle engine) override;
  uint32_t FwpmTransactionBegin0(platform::EngineHandle engine, uint32_t flags) override;
  uint32_t FwpmTransactionCommit0(platform::EngineHandle engine) override;
  uint32_t FwpmTransactionAbort0(platform::EngineHandle engine) override;
  uint32_t FwpmProviderAdd0(platform::EngineHandle engine,
                            const platform::FwpmProvider& provider) override;
  uint32_t FwpmSubLayerAdd0(platform::EngineHandle engine,
                            const platform::FwpmSublayer& sublayer) override;
  uint32_t FwpmCalloutAdd0(platform::EngineHandle engine,
                           const platform::FwpmCallout& callout) override;
  uint32_t FwpmFilterAdd0(platform::EngineHandle engine,
                          const platform::FwpmFilter& filter) override;
};

class LinuxSplitDevice final : public platform::SplitDevice {
 public:
  platform::DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                     uint32_t share_mode, uint32_t creation_disposition,
                                     uint32_t flags_and_attributes, uint32_t& last_error) override;
  bool DeviceIoControl(platform::DeviceHandle device, uint32_t code, const void* input,
                       uint32_t input_bytes, void* output, uint32_t output_bytes,
                       uint32_t& bytes_returned) override;
  bool CloseHandle(platform::DeviceHandle device) override;
};

}  // namespace quorvane::linux_seam
