// The control pipe server: one pipe instance at a time, one exchange per connection, until the
// stop event is signalled or the pipe can no longer be created.
#pragma once

#include <windows.h>

#include "core/control_exchange.h"

namespace quorvane::windows {

// Body of the server thread. Returns when the stop event is signalled (a pending connect is
// cancelled at once) or when the security descriptor, a pipe instance or its connect event
// cannot be created.
void RunPipeServer(HANDLE stop_event, core::ControlEndpoint& endpoint);

}  // namespace quorvane::windows
