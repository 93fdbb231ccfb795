// Whether the process at the other end of the control pipe is the service itself. Any local
// program could create the pipe's name while the service is not holding it, and would then
// receive start documents with their private keys; so a controller compares the pipe server's
// process id with the one the service control manager reports for the service, and sends
// nothing unless both are known and equal.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::controller {

inline constexpr uint32_t kServiceStopped = 1;  // SERVICE_STOPPED

// The two facts the verdict rests on, asked of the system.
class ServerFacts {
 public:
  virtual ~ServerFacts() = default;
  // GetNamedPipeServerProcessId on the connected pipe: 0 and the id, or the Windows error.
  virtual uint32_t PipeServerProcessId(uint32_t& process_id) = 0;
  // QueryServiceStatusEx for "QuorvaneService": 0 with its current state and process id (0 while
  // it runs no process), or the Windows error of opening or querying it.
  virtual uint32_t ServiceProcess(uint32_t& state, uint32_t& process_id) = 0;
};

struct ServerVerdict {
  bool trusted = false;
  std::string refusal;  // why not, in one line without a line break, when not trusted
};

ServerVerdict JudgeServer(ServerFacts& facts);

}  // namespace quorvane::controller
