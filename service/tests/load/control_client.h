// A controller speaking the control protocol over the service's Unix socket, for the load test:
// one frame out, everything the service sends back until it closes the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_frame.h"

namespace quorvane::load {

struct Answer {
  protocol::ResponseHeader header;
  std::string body;
};

// Connected socket, or -1. `timeout` bounds the connect, every send and every receive.
int ConnectControl(const std::string& path, std::chrono::milliseconds timeout);

// Sends `frame` and reads the answer; nullopt with `problem` set when the exchange failed or the
// answer is not one whole response (header, then exactly the announced body, then the close).
std::optional<Answer> Exchange(const std::string& path, const std::string& frame,
                               std::string& problem,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Reads until the peer closes or `timeout` passes; what arrived.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds timeout);

}  // namespace quorvane::load
