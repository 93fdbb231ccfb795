// Registration, in one filtering-engine transaction, of the objects that hand every outbound
// connect attempt to the split-tunnel driver's callouts. The objects live in a dynamic session
// and vanish when its engine handle is closed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/filter_engine.h"

namespace quorvane::core {

// Fixed keys shared with the split-tunnel driver, which registers its classify functions under
// the two callout keys.
inline constexpr platform::Guid kSplitProviderKey{
    0xb8eb2037, 0x2c5c, 0x43a6, {0x8d, 0x8e, 0x51, 0xeb, 0xdb, 0xc4, 0x61, 0x91}};
inline constexpr platform::Guid kSplitSublayerKey{
    0x3947d46a, 0x96b7, 0x463b, {0xa2, 0x5c, 0x68, 0xf0, 0xe5, 0x8b, 0x9d, 0xc2}};
inline constexpr platform::Guid kSplitCalloutV4Key{
    0x11ae83ec, 0x749d, 0x4a12, {0x93, 0x2f, 0x78, 0x9a, 0x62, 0x87, 0x95, 0x31}};
inline constexpr platform::Guid kSplitCalloutV6Key{
    0x8357822a, 0x2f8c, 0x42e6, {0xa3, 0xd8, 0x71, 0xaf, 0xd3, 0x45, 0x58, 0x7c}};

inline constexpr std::u16string_view kSplitProviderName = u"VELMORANTE Smart Split";
inline constexpr std::u16string_view kSplitSublayerName = u"VELMORANTE Process Split";
inline constexpr std::u16string_view kSplitCalloutName = u"VELMORANTE Flow Classifier";
inline constexpr std::u16string_view kSplitFilterName = u"VELMORANTE Game Process Filter";
inline constexpr uint16_t kSplitSublayerWeight = 0x7000;

struct CalloutLayer {
  platform::Guid callout_key;
  platform::Guid layer_key;
};
// One callout and one filter per row, IPv4 first.
inline constexpr std::array<CalloutLayer, 2> kSplitCalloutLayers = {{
    {kSplitCalloutV4Key, platform::kFwpmLayerAleAuthConnectV4},
    {kSplitCalloutV6Key, platform::kFwpmLayerAleAuthConnectV6},
}};

// Opens a dynamic session into `engine` (which stays open, also after a later failure) and adds
// provider, sublayer and the callout/filter pairs in one transaction. An existing provider,
// sublayer or callout is accepted; a filter must be new. A failure after the transaction began
// aborts it, except a failed commit. Codes: "wfp_<step>_failed_<n>".
bool InstallFilters(platform::FilterEngine& filter_engine, platform::EngineHandle& engine,
                    std::string& error);

}  // namespace quorvane::core
