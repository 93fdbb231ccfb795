// The control operations, one row each: its word (pipewright's argument), its code on the wire,
// its usage text, what the service needs to answer it and how long a controller waits for the
// answer. Adding an operation is a row here and its handler in the service (and its test);
// pipewright's parsing and usage line, the service's dispatch and the client's waits follow.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::protocol {

// Stats came later: a service without it answers "unknown_operation", which controllers read as
// "no statistics".
enum class ControlOp : uint16_t { Status = 1, Start = 2, Stop = 3, Stats = 4 };

// Time limits of one exchange, shared by the service and its controllers.
namespace limits {
// The service drops a controller that has not sent its whole request this long after it was
// accepted, or that leaves a write of the answer untaken for this long.
inline constexpr std::chrono::milliseconds kServiceReceive{5000};
inline constexpr std::chrono::milliseconds kServiceSend{5000};
// A controller's wait for each step of an exchange (connecting, writing, the answer).
inline constexpr std::chrono::milliseconds kControllerWait{1000};
// A start is answered only once the tunnel is up, which routinely takes longer than the
// ordinary wait: a start given only that long would be reported as failed while it succeeds.
inline constexpr std::chrono::milliseconds kStartAnswerWait{30000};
// How long a controller waits for a free pipe instance while every instance is busy.
inline constexpr std::chrono::milliseconds kBusyPipeWait{8000};
}  // namespace limits

struct ControlOperation {
  ControlOp op;
  std::string_view word;
  // The word with its arguments, as the usage line shows it.
  std::string_view usage;
  // Answered by the service's tunnel operations (core::TunnelOperations, the only part of the
  // endpoint that reaches the tunnel controller); an operation without it is answered beside
  // them and never reaches the tunnel.
  bool needs_tunnel;
  // The operation's request carries a document (pipewright reads it from a file or "-").
  bool takes_document;
  // How long a controller waits for the answer once the request is out.
  std::chrono::milliseconds answer_wait;
};

// In the order of the usage line. Status reads the tunnel while one is running: a tunnel that
// ended by itself must not be reported as running.
inline constexpr std::array kControlOperations{
    ControlOperation{ControlOp::Status, "status", "status", true, false, limits::kControllerWait},
    ControlOperation{ControlOp::Stop, "stop", "stop", true, false, limits::kControllerWait},
    ControlOperation{ControlOp::Stats, "stats", "stats", true, false, limits::kControllerWait},
    ControlOperation{ControlOp::Start, "start", "start [config.json]", true, true,
                     limits::kStartAnswerWait},
};

// The row of a word or of a code on the wire; nullptr when there is none.
constexpr const ControlOperation* FindOperation(std::string_view word) {
  for (const ControlOperation& operation : kControlOperations) {
    if (operation.word == word) return &operation;
  }
  return nullptr;
}
constexpr const ControlOperation* FindOperation(uint16_t code) {
  for (const ControlOperation& operation : kControlOperations) {
    if (static_cast<uint16_t>(operation.op) == code) return &operation;
  }
  return nullptr;
}
// The row of an operation of the enumeration: every one has a row.
constexpr const ControlOperation& OperationOf(ControlOp op) {
  return *FindOperation(static_cast<uint16_t>(op));
}

// "usage: <program> <status|stop|stats|start [config.json]>\n", from the rows in order.
inline std::string UsageLine(std::string_view program) {
  std::string line = "usage: ";
  line.append(program).append(" <");
  for (const ControlOperation& operation : kControlOperations) {
    if (&operation != &kControlOperations.front()) line.push_back('|');
    line.append(operation.usage);
  }
  return line.append(">\n");
}

}  // namespace quorvane::protocol
