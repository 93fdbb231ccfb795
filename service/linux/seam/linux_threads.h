// Thread creation on Linux.
#pragma once

#include "platform/threads.h"

namespace quorvane::linux_seam {

class LinuxThreads final : public platform::Threads {
 public:
  uint32_t StartThread(std::function<void()> body, std::thread& thread) override;
};

}  // namespace quorvane::linux_seam
