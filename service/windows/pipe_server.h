// The control pipe server: one exchange per connection, until the stop event is signalled. The
// server thread runs the intake (pipe_intake.h), which takes and judges controllers and reads
// their requests; a serving thread of its own answers the whole ones one at a time, the accounts
// taking turns. The first instance is created as the only one of its name, so a name that another
// program has taken is never shared: the server waits until it is free again.
#pragma once

#include <windows.h>

#include "core/control_exchange.h"

namespace quorvane::windows_host {

// Body of the server thread. Signals `listening` once the first pipe instance exists. Returns
// when the stop event is signalled (a pending connect is cancelled at once): NO_ERROR, or the
// Windows error that kept the server from ever listening (security descriptor, connect event).
DWORD RunPipeServer(HANDLE stop_event, HANDLE listening, core::ControlEndpoint& endpoint);

}  // namespace quorvane::windows_host
