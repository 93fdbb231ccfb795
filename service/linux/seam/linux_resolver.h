// Name resolution with getaddrinfo (on a worker thread, waited for with a deadline), answering
// with Windows-layout socket addresses and Windows sockets error numbers.
#pragma once

#include <atomic>

#include "core/abandonable_call.h"
#include "platform/resolver.h"

namespace quorvane::linux_seam {

class LinuxResolver final : public platform::Resolver {
 public:
  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
  uint32_t GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                        const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                        std::vector<platform::AddrInfoEntry>& results) override;
  void CancelAddrInfoLookups() override;

 private:
  std::atomic<int> started_{0};  // WSAStartup calls not yet matched by WSACleanup
  core::CancelSwitch cancel_;
};

// The Windows sockets number for a getaddrinfo result (EAI_*).
uint32_t WindowsErrorFromGai(int gai_error, int error_number);

}  // namespace quorvane::linux_seam
