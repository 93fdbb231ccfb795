/*
 * Installs the split-tunnel filtering objects through one engine session and one transaction. The
 * provider and sublayer come first, then a callout and a filter for each layer row, because later
 * objects refer to earlier ones by key. A failed add aborts the transaction, so no partial set
 * takes effect. The error text names the failed step and its result number.
 */
#include "core/filter_setup.h"

#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// Used for objects added under fixed keys: one that is already present under its key serves as
// well as a new one.
bool AddedOrExists(uint32_t result) {
  return result == platform::kErrorSuccess || result == platform::kFwpEAlreadyExists;
}

platform::FwpmDisplayData Named(std::u16string_view name) {
  return platform::FwpmDisplayData{std::u16string(name), {}};
}

// Aborts the transaction and reports `code` with the failed call's result.
bool AbortWith(platform::FilterEngine& filter_engine, platform::EngineHandle engine,
               std::string_view code, uint32_t result, std::string& error) {
  // The abort's own result is ignored, so the error keeps the number of the call that failed
  // first.
  filter_engine.FwpmTransactionAbort0(engine);
  error = error_code::WithErrorNumber(code, result);
  return false;
}

}  // namespace

bool InstallFilters(platform::FilterEngine& filter_engine, platform::EngineHandle& engine,
                    std::string& error) {
  platform::FwpmSession session;
  // Objects added in a dynamic session are removed by the engine when the session ends, even if
  // the process dies.
  session.flags = platform::kFwpmSessionFlagDynamic;
  platform::EngineHandle opened_engine = platform::EngineHandle::kNull;
  const uint32_t opened =
      filter_engine.FwpmEngineOpen0(nullptr, platform::kRpcCAuthnWinnt, session, opened_engine);
  if (opened != platform::kErrorSuccess) {
    error = error_code::WithErrorNumber(error_code::kWfpEngineOpenFailed, opened);
    return false;
  }
  // Handed out before the steps that can still fail: after a false return the caller may hold an
  // open engine, which is not closed here. If the open itself failed, the caller's handle is
  // unchanged.
  engine = opened_engine;

  const uint32_t began = filter_engine.FwpmTransactionBegin0(engine, 0);
  // No transaction exists yet, so this path returns without an abort.
  if (began != platform::kErrorSuccess) {
    error = error_code::WithErrorNumber(error_code::kWfpTransactionFailed, began);
    return false;
  }

  platform::FwpmProvider provider;
  provider.provider_key = kSplitProviderKey;
  provider.display_data = Named(kSplitProviderName);
  if (const uint32_t r = filter_engine.FwpmProviderAdd0(engine, provider); !AddedOrExists(r)) {
    return AbortWith(filter_engine, engine, error_code::kWfpProviderFailed, r, error);
  }

  platform::FwpmSublayer sublayer;
  sublayer.sublayer_key = kSplitSublayerKey;
  sublayer.display_data = Named(kSplitSublayerName);
  sublayer.provider_key = kSplitProviderKey;
  sublayer.weight = kSplitSublayerWeight;
  if (const uint32_t r = filter_engine.FwpmSubLayerAdd0(engine, sublayer); !AddedOrExists(r)) {
    return AbortWith(filter_engine, engine, error_code::kWfpSublayerFailed, r, error);
  }

  // Callout and filter take their layer and callout key from the same row, so each filter calls
  // the callout registered for its own layer.
  for (const CalloutLayer& row : kSplitCalloutLayers) {
    platform::FwpmCallout callout;
    callout.callout_key = row.callout_key;
    callout.display_data = Named(kSplitCalloutName);
    callout.provider_key = kSplitProviderKey;
    callout.applicable_layer = row.layer_key;
    if (const uint32_t r = filter_engine.FwpmCalloutAdd0(engine, callout); !AddedOrExists(r)) {
      return AbortWith(filter_engine, engine, error_code::kWfpCalloutFailed, r, error);
    }

    platform::FwpmFilter filter;
    filter.display_data = Named(kSplitFilterName);
    filter.provider_key = kSplitProviderKey;
    filter.layer_key = row.layer_key;
    filter.sublayer_key = kSplitSublayerKey;
    // An empty weight lets the engine assign the filter's weight within the sublayer.
    filter.weight_type = platform::kFwpEmpty;
    filter.action_type = platform::kFwpActionCalloutTerminating;
    filter.callout_key = row.callout_key;
    // Filter keys are assigned by the engine, so an existing one is never ours: only 0 passes.
    if (const uint32_t r = filter_engine.FwpmFilterAdd0(engine, filter);
        r != platform::kErrorSuccess) {
      return AbortWith(filter_engine, engine, error_code::kWfpFilterFailed, r, error);
    }
  }

  const uint32_t committed = filter_engine.FwpmTransactionCommit0(engine);
  if (committed != platform::kErrorSuccess) {
    error = error_code::WithErrorNumber(error_code::kWfpCommitFailed, committed);
    return false;
  }
  return true;
}

}  // namespace quorvane::core
