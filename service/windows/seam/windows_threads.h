// Thread creation for the split-tunnel watch thread.
#pragma once

#include "platform/threads.h"

namespace quorvane::windows_seam {

class WindowsThreads final : public platform::Threads {
 public:
  uint32_t StartThread(std::function<void()> body, std::thread& thread) override;
};

}  // namespace quorvane::windows_seam
