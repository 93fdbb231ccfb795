// Thread creation, behind the seam so that a failure to start the split-tunnel watch thread
// can be provoked and its handling proven.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace quorvane::platform {

class Threads {
 public:
  virtual ~Threads() = default;

  // CreateThread(nullptr, 0, body...): on 0 `thread` runs `body`; otherwise the Windows error
  // number, `thread` is left empty and `body` never runs.
  virtual uint32_t StartThread(std::function<void()> body, std::thread& thread) = 0;
};

}  // namespace quorvane::platform
