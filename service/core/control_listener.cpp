#include "core/control_listener.h"

#include <algorithm>

namespace quorvane::core {

bool RunListener(ListenerHost& host, RetryDelays delays) {
  bool listened = false;
  std::chrono::milliseconds delay = delays.first;
  while (!host.StopRequested()) {
    switch (host.CreateInstance()) {
      case InstanceResult::kCreated:
        if (!listened) host.Listening();
        listened = true;
        delay = delays.first;
        host.ServeInstance();
        break;
      case InstanceResult::kNotCreated:
        // Whoever holds the name may let it go at any time; a doubling wait keeps a long siege
        // cheap while a brief one costs little delay.
        if (host.WaitForStop(delay)) return listened;
        delay = std::min(delay * 2, delays.longest);
        break;
    }
  }
  return listened;
}

}  // namespace quorvane::core
