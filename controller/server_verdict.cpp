/*
 * Asks for the pipe's serving process first and the service's state second, and returns a refusal
 * at the first answer that falls short, so trust is reached only when both queries succeed and the
 * ids agree.
 */
#include "server_verdict.h"

namespace quorvane::controller {

ServerVerdict JudgeServer(ServerFacts& facts) {
  uint32_t server = 0;
  if (const uint32_t error = facts.PipeServerProcessId(server); error != 0) {
    return {false, "cannot tell which process serves the control pipe: error " +
                       std::to_string(error) + "; nothing was sent"};
  }
  uint32_t state = 0;
  uint32_t service = 0;
  if (const uint32_t error = facts.ServiceProcess(state, service); error != 0) {
    return {false, "cannot ask the service control manager for QuorvaneService: error " +
                       std::to_string(error) + "; nothing was sent"};
  }
  // Either half is enough to refuse. Without the test for 0, a pipe server id of 0 would equal it
  // in the comparison below.
  if (state == kServiceStopped || service == 0) {
    return {false, "the control pipe is served by process " + std::to_string(server) +
                       " while QuorvaneService is not running; nothing was sent"};
  }
  if (server != service) {
    return {false, "the control pipe is served by process " + std::to_string(server) +
                       ", not by QuorvaneService (process " + std::to_string(service) +
                       "); nothing was sent"};
  }
  return {true, {}};
}

}  // namespace quorvane::controller
