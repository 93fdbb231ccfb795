// The Windows Filtering Platform management calls (Fwpm*0). The records carry the members the
// service sets; every other member is zero or null. An empty description means no description
// (a null pointer); an absent provider key means none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/guid.h"

namespace quorvane::platform {

enum class EngineHandle : uintptr_t { kNull = 0 };  // HANDLE of an engine session

inline constexpr uint32_t kRpcCAuthnWinnt = 10;                   // RPC_C_AUTHN_WINNT
inline constexpr uint32_t kFwpmSessionFlagDynamic = 1;            // FWPM_SESSION_FLAG_DYNAMIC
inline constexpr uint32_t kFwpEmpty = 0;                          // FWP_EMPTY (FWP_DATA_TYPE)
inline constexpr uint32_t kFwpActionCalloutTerminating = 0x5003;  // FWP_ACTION_CALLOUT_TERMINATING

// FWPM_LAYER_ALE_AUTH_CONNECT_V4 / _V6, as published.
inline constexpr Guid kFwpmLayerAleAuthConnectV4{
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr Guid kFwpmLayerAleAuthConnectV6{
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};

// FWPM_DISPLAY_DATA0.
struct FwpmDisplayData {
  std::u16string name;
  std::u16string description;

  friend bool operator==(const FwpmDisplayData&, const FwpmDisplayData&) = default;
};

// FWPM_SESSION0: no session key, no display data, default transaction wait.
struct FwpmSession {
  uint32_t flags = 0;

  friend bool operator==(const FwpmSession&, const FwpmSession&) = default;
};

// FWPM_PROVIDER0: no provider data, no service name.
struct FwpmProvider {
  Guid provider_key;
  FwpmDisplayData display_data;
  uint32_t flags = 0;

  friend bool operator==(const FwpmProvider&, const FwpmProvider&) = default;
};

// FWPM_SUBLAYER0: no provider data.
struct FwpmSublayer {
  Guid sublayer_key;
  FwpmDisplayData display_data;
  uint32_t flags = 0;
  std::optional<Guid> provider_key;
  uint16_t weight = 0;

  friend bool operator==(const FwpmSublayer&, const FwpmSublayer&) = default;
};

// FWPM_CALLOUT0: no provider data; callout id 0.
struct FwpmCallout {
  Guid callout_key;
  FwpmDisplayData display_data;
  uint32_t flags = 0;
  std::optional<Guid> provider_key;
  Guid applicable_layer;

  friend bool operator==(const FwpmCallout&, const FwpmCallout&) = default;
};

// FWPM_FILTER0 with no conditions and no provider data; the action names a callout.
struct FwpmFilter {
  Guid filter_key;  // all zero: the engine assigns one
  FwpmDisplayData display_data;
  uint32_t flags = 0;
  std::optional<Guid> provider_key;
  Guid layer_key;
  Guid sublayer_key;
  uint32_t weight_type = kFwpEmpty;  // weight.type
  uint32_t action_type = 0;          // action.type
  Guid callout_key;                  // action.calloutKey
  uint64_t raw_context = 0;          // rawContext

  friend bool operator==(const FwpmFilter&, const FwpmFilter&) = default;
};

// Every call returns the Windows result (DWORD): 0 on success.
class FilterEngine {
 public:
  virtual ~FilterEngine() = default;

  // FwpmEngineOpen0(server_name, authn_service, nullptr (no identity), &session, &engine);
  // a null server name is the local engine.
  virtual uint32_t FwpmEngineOpen0(const char16_t* server_name, uint32_t authn_service,
                                   const FwpmSession& session, EngineHandle& engine) = 0;
  // FwpmEngineClose0(engine).
  virtual uint32_t FwpmEngineClose0(EngineHandle engine) = 0;
  // FwpmTransactionBegin0(engine, flags).
  virtual uint32_t FwpmTransactionBegin0(EngineHandle engine, uint32_t flags) = 0;
  // FwpmTransactionCommit0(engine).
  virtual uint32_t FwpmTransactionCommit0(EngineHandle engine) = 0;
  // FwpmTransactionAbort0(engine).
  virtual uint32_t FwpmTransactionAbort0(EngineHandle engine) = 0;
  // FwpmProviderAdd0(engine, &provider, nullptr).
  virtual uint32_t FwpmProviderAdd0(EngineHandle engine, const FwpmProvider& provider) = 0;
  // FwpmSubLayerAdd0(engine, &sublayer, nullptr).
  virtual uint32_t FwpmSubLayerAdd0(EngineHandle engine, const FwpmSublayer& sublayer) = 0;
  // FwpmCalloutAdd0(engine, &callout, nullptr, nullptr).
  virtual uint32_t FwpmCalloutAdd0(EngineHandle engine, const FwpmCallout& callout) = 0;
  // FwpmFilterAdd0(engine, &filter, nullptr, nullptr).
  virtual uint32_t FwpmFilterAdd0(EngineHandle engine, const FwpmFilter& filter) = 0;
};

}  // namespace quorvane::platform
