// Name resolution through Windows sockets; results are copied out and the system's list freed
// within the call.
#pragma once

#include "platform/resolver.h"

namespace quorvane::windows_seam {

class WindowsResolver final : public platform::Resolver {
 public:
  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
  uint32_t GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                        const platform::AddrInfoHints& hints,
                        std::vector<platform::AddrInfoEntry>& results) override;
};

}  // namespace quorvane::windows_seam
