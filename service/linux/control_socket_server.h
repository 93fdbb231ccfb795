// The Linux control endpoint: a Unix socket, one exchange per connection, every exchange bounded
// in time from its arrival. The intake (connection_intake.h) takes arrivals, refuses callers and
// reads requests on a thread of its own; the serving thread answers the complete requests one at
// a time, the accounts taking turns.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "connection_intake.h"
#include "core/control_exchange.h"
#include "core/fair_connection_queue.h"
#include "protocol/control_frame.h"
#include "stop_signal.h"

namespace quorvane::linux_host {

struct ControlSocketOptions {
  std::string path{protocol::kDefaultSocketPath};
  // A controller must have sent its whole request within this time after being accepted.
  std::chrono::milliseconds receive_limit = protocol::limits::kServiceReceive;
  // Each write of the answer must complete within this time.
  std::chrono::milliseconds send_limit = protocol::limits::kServiceSend;
  // Connections one account holds at a time: collecting their request, waiting or being served.
  std::size_t per_account = core::kConnectionsPerAccount;
  std::size_t per_administrator = core::kConnectionsPerAdministrator;
};

class ControlSocketServer {
 public:
  ControlSocketServer(ControlSocketOptions options, core::ControlEndpoint& endpoint)
      : options_(std::move(options)), endpoint_(endpoint) {}
  ~ControlSocketServer();
  ControlSocketServer(const ControlSocketServer&) = delete;
  ControlSocketServer& operator=(const ControlSocketServer&) = delete;

  // Creates the socket (and the default directory), world-connectable; callers are judged per
  // connection. False with a reason when the endpoint cannot be served.
  bool Open(std::string& error);

  // Serves until `stop` is raised: this thread runs the intake, a second one serves (should it
  // not start, this one serves between the intake's rounds). Connections still queued or
  // incomplete at the stop are closed unanswered.
  void Serve(const StopSignal& stop);

 private:
  bool PrepareDirectory(std::string& error) const;
  bool RemoveStaleSocket(std::string& error) const;
  void ServeQueue(ControlQueue& queue, const StopSignal& stop);
  void ServeTurn(ControlQueue& queue, ControlQueue::Turn& turn, const StopSignal& stop);

  ControlSocketOptions options_;
  core::ControlEndpoint& endpoint_;
  int listen_fd_ = -1;
};

}  // namespace quorvane::linux_host
