// The Windows Filtering Platform management calls, translating the seam's descriptions into
// FWPM_SESSION0 / FWPM_PROVIDER0 / FWPM_SUBLAYER0 / FWPM_CALLOUT0 / FWPM_FILTER0.
#pragma once

#include "platform/filter_engine.h"

namespace quorvane::windows_seam {

// FwpmEngineOpen0 yields the engine handle that the other calls take, and FwpmEngineClose0 ends
// its use. The class has no data members, so whatever persists between calls, such as an open
// transaction, belongs to the engine session behind the handle and not to this object. Each method
// returns the Windows error number, with 0 for success; callers have to check it, as failures are
// not thrown.
class WindowsFilterEngine final : public platform::FilterEngine {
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

}  // namespace quorvane::windows_seam
