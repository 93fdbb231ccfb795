// The Linux control endpoint: a Unix socket served one connection at a time, in the order they
// arrived, one exchange per connection, every exchange bounded in time from its arrival.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "connection_queue.h"
#include "core/control_exchange.h"
#include "protocol/control_frame.h"
#include "stop_signal.h"

namespace quorvane::linux_host {

struct ControlSocketOptions {
  std::string path{protocol::kDefaultSocketPath};
  // A controller must have sent its whole request within this time after being accepted.
  std::chrono::milliseconds receive_limit = protocol::limits::kServiceReceive;
  // Each write of the answer must complete within this time.
  std::chrono::milliseconds send_limit = protocol::limits::kServiceSend;
  // Connections accepted while another is served; further ones wait in the listen backlog.
  std::size_t max_queued = 64;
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

  // Serves connections one after another, oldest first, until `stop` is raised. Two threads wait
  // for arrivals (connection_queue.h): while one serves, the other accepts, so each time limit
  // runs from arrival: silent controllers that came together run out together and hold up the
  // next controller for one limit, not for one limit each. Connections still queued at the stop
  // are closed unanswered.
  void Serve(const StopSignal& stop);

 private:
  bool PrepareDirectory(std::string& error) const;
  bool RemoveStaleSocket(std::string& error) const;
  // One of the two threads: waits on `waiting` (the listening socket, armed for one wake-up at a
  // time, and the stop) until the stop.
  void TakeArrivals(int waiting, const StopSignal& stop, ConnectionQueue& queue);
  void ServeOne(const ConnectionQueue::Accepted& connection, const StopSignal& stop);

  ControlSocketOptions options_;
  core::ControlEndpoint& endpoint_;
  int listen_fd_ = -1;
};

}  // namespace quorvane::linux_host
