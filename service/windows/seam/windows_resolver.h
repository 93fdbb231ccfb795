// Name resolution through Windows sockets; each lookup runs on a worker thread with a Windows
// sockets session of its own, copies its results out and frees the system's list.
#pragma once

#include "core/abandonable_call.h"
#include "platform/resolver.h"

namespace quorvane::windows_seam {

class WindowsResolver final : public platform::Resolver {
 public:
  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
  uint32_t GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                        const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                        std::vector<platform::AddrInfoEntry>& results) override;
  void CancelAddrInfoLookups() override;

 private:
  core::CancelSwitch cancel_;
};

}  // namespace quorvane::windows_seam
