#include <signal.h>

#include <string>
#include <vector>

#include "console.h"
#include "protocol/control_frame.h"
#include "socket_transport.h"

int main(int argc, char** argv) {
  signal(SIGPIPE,
         SIG_IGN);  // a service that hangs up mid-request is a failed exchange, not a crash
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvane::pipewright::SocketTransport pipe(quorvane::protocol::ControlSocketPath());
  quorvane::pipewright::StandardConsole console;
  return quorvane::pipewright::Run(args, pipe, console);
}
