// The check a controller makes on a freshly opened control pipe before it writes anything: is
// the process serving it the running QuorvaneService? Used by pipewright and the client.
#pragma once

#include <windows.h>

#include "server_verdict.h"

namespace quorvane::controller {

// `pipe` is the client end of the control pipe, connected and not yet written to.
ServerVerdict VerifyPipeServer(HANDLE pipe);

}  // namespace quorvane::controller
