/*
 * Carries firewall-engine requests from the portable descriptions to the Windows Filtering
 * Platform. Each add call builds a zeroed native record on the stack, fills in the fields the
 * description carries and hands it to the Win32 function of the same name. Names and optional keys
 * are pointers in those records, so DisplayData and OptionalKey own the storage and have to
 * outlive the call. The adds run inside ReportingExhaustion, which turns a failed allocation into
 * an error number. Results go back to the caller as the system's own numbers.
 */
#include "windows_filter_engine.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "platform/win_error.h"
#include "win32_values.h"

namespace quorvane::windows_seam {
namespace {

HANDLE NativeEngine(platform::EngineHandle engine) {
  return NativeHandle<HANDLE>(engine);
}

// FWPM_DISPLAY_DATA0 over wide copies that live as long as this object, i.e. for the call. An
// empty description is no description (null).
class DisplayData {
 public:
  // Copies both texts unit by unit into wide strings. These copies can throw std::bad_alloc, which
  // is why the add calls construct this object inside the callable given to ReportingExhaustion
  // and not before it.
  explicit DisplayData(const platform::FwpmDisplayData& data)
      : name_(data.name.begin(), data.name.end()),
        description_(data.description.begin(), data.description.end()) {}

  // The returned record borrows its pointers from this object and is valid only while the object
  // lives. An empty name still yields a pointer to a terminated empty string; only the description
  // becomes null.
  FWPM_DISPLAY_DATA0 native() {
    FWPM_DISPLAY_DATA0 native{};
    native.name = name_.data();
    native.description = description_.empty() ? nullptr : description_.data();
    return native;
  }

 private:
  std::wstring name_;
  std::wstring description_;
};

// A key the record points to, kept for the call; null when absent.
class OptionalKey {
 public:
  explicit OptionalKey(const std::optional<platform::Guid>& key) {
    if (key) key_ = ToNative(*key);
  }
  // Points into this object, so it must stay in scope until the system call has returned. With no
  // key the result is null, which tells the system that the object names no provider.
  GUID* get() { return key_ ? &*key_ : nullptr; }

 private:
  std::optional<GUID> key_;
};

// Building a record copies its names; running out of memory for that is reported like the
// system reports it, not thrown at the caller.
template <typename Call>
uint32_t ReportingExhaustion(Call call) noexcept {
  // Only std::bad_alloc becomes an error number. Since the function is noexcept, any other
  // exception leaving `call` ends the process through std::terminate.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return platform::kErrorNotEnoughMemory;
  }
}

}  // namespace

uint32_t WindowsFilterEngine::FwpmEngineOpen0(const char16_t* server_name, uint32_t authn_service,
                                              const platform::FwpmSession& session,
                                              platform::EngineHandle& engine) {
  // Only the flags are carried over; every other session field stays zero, and null is passed for
  // the authentication identity.
  FWPM_SESSION0 native{};
  native.flags = session.flags;
  HANDLE opened = nullptr;
  const DWORD result =
      ::FwpmEngineOpen0(AsWide(server_name), authn_service, nullptr, &native, &opened);
  // `engine` is written on success only, so after a failure the caller's handle keeps the value it
  // had before.
  if (result == ERROR_SUCCESS) engine = PortableHandle<platform::EngineHandle>(opened);
  return result;
}

uint32_t WindowsFilterEngine::FwpmEngineClose0(platform::EngineHandle engine) {
  return ::FwpmEngineClose0(NativeEngine(engine));
}

uint32_t WindowsFilterEngine::FwpmTransactionBegin0(platform::EngineHandle engine, uint32_t flags) {
  return ::FwpmTransactionBegin0(NativeEngine(engine), flags);
}

// Ends what FwpmTransactionBegin0 started on the same engine handle: adds made in between take
// effect together here, or not at all after FwpmTransactionAbort0.
uint32_t WindowsFilterEngine::FwpmTransactionCommit0(platform::EngineHandle engine) {
  return ::FwpmTransactionCommit0(NativeEngine(engine));
}

uint32_t WindowsFilterEngine::FwpmTransactionAbort0(platform::EngineHandle engine) {
  return ::FwpmTransactionAbort0(NativeEngine(engine));
}

uint32_t WindowsFilterEngine::FwpmProviderAdd0(platform::EngineHandle engine,
                                               const platform::FwpmProvider& provider) {
  return ReportingExhaustion([&]() -> uint32_t {
    DisplayData display(provider.display_data);
    FWPM_PROVIDER0 native{};
    native.providerKey = ToNative(provider.provider_key);
    native.displayData = display.native();
    native.flags = provider.flags;
    return ::FwpmProviderAdd0(NativeEngine(engine), &native, nullptr);
  });
}

// The range check runs before anything is built: flags of 65535 pass, while 65536 is refused,
// because cut to 16 bits it would arrive as 0.
uint32_t WindowsFilterEngine::FwpmSubLayerAdd0(platform::EngineHandle engine,
                                               const platform::FwpmSublayer& sublayer) {
  // MinGW declares the flags member 16 bits wide where the published record has 32 (the layout
  // is the same); a value that would not fit is refused rather than cut.
  if (sublayer.flags > UINT16_MAX) return platform::kErrorInvalidParameter;
  return ReportingExhaustion([&]() -> uint32_t {
    DisplayData display(sublayer.display_data);
    OptionalKey provider_key(sublayer.provider_key);
    FWPM_SUBLAYER0 native{};
    native.subLayerKey = ToNative(sublayer.sublayer_key);
    native.displayData = display.native();
    native.flags = static_cast<decltype(native.flags)>(sublayer.flags);
    native.providerKey = provider_key.get();
    native.weight = sublayer.weight;
    return ::FwpmSubLayerAdd0(NativeEngine(engine), &native, nullptr);
  });
}

uint32_t WindowsFilterEngine::FwpmCalloutAdd0(platform::EngineHandle engine,
                                              const platform::FwpmCallout& callout) {
  return ReportingExhaustion([&]() -> uint32_t {
    DisplayData display(callout.display_data);
    OptionalKey provider_key(callout.provider_key);
    FWPM_CALLOUT0 native{};
    native.calloutKey = ToNative(callout.callout_key);
    native.displayData = display.native();
    native.flags = callout.flags;
    native.providerKey = provider_key.get();
    native.applicableLayer = ToNative(callout.applicable_layer);
    return ::FwpmCalloutAdd0(NativeEngine(engine), &native, nullptr, nullptr);
  });
}

uint32_t WindowsFilterEngine::FwpmFilterAdd0(platform::EngineHandle engine,
                                             const platform::FwpmFilter& filter) {
  // `display` and `provider_key` are locals of the lambda, so the pointers stored in the record
  // remain valid until the add returns.
  return ReportingExhaustion([&]() -> uint32_t {
    DisplayData display(filter.display_data);
    OptionalKey provider_key(filter.provider_key);
    FWPM_FILTER0 native{};
    native.filterKey = ToNative(filter.filter_key);
    native.displayData = display.native();
    native.flags = filter.flags;
    native.providerKey = provider_key.get();
    native.layerKey = ToNative(filter.layer_key);
    native.subLayerKey = ToNative(filter.sublayer_key);
    StoreNumber(native.weight.type, filter.weight_type);  // the weight's value stays zero
    // A filter without conditions matches everything that reaches its layer, so the layer, the
    // sublayer and the action alone decide its effect.
    native.numFilterConditions = 0;
    native.filterCondition = nullptr;
    native.action.type = filter.action_type;
    // The callout key shares its storage with the action's filter type, and the raw context below
    // shares its own with the provider context key. Both are written whatever the action type is.
    native.action.calloutKey = ToNative(filter.callout_key);
    native.rawContext = filter.raw_context;
    return ::FwpmFilterAdd0(NativeEngine(engine), &native, nullptr, nullptr);
  });
}

}  // namespace quorvane::windows_seam
