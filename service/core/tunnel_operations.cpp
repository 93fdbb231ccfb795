#include "core/tunnel_operations.h"

#include <new>
#include <utility>

#include "protocol/error_codes.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

namespace proto = quorvane::protocol;

namespace {

// Runs a start or stop. Running out of memory part way is a failure of its own: every step
// already taken is owned by a guard that undoes it as the failure unwinds.
template <typename Operation>
bool RunOperation(Operation operation, std::string& error) {
  try {
    return operation(error);
  } catch (const std::bad_alloc&) {
    error = protocol::error_code::kOutOfMemory;
    return false;
  }
}

ControlAnswer Failed(std::string_view error) {
  return {proto::ControlStatus::OperationFailed, proto::MakeErrorBody(error)};
}

}  // namespace

bool TunnelOperations::MayStop(const platform::CallerIdentity& caller) const {
  return caller.administrator || !accelerating_.load() || !starter_ || caller.owner == *starter_;
}

ControlAnswer TunnelOperations::Answer(proto::ControlOp op, std::string_view payload,
                                       platform::CallerCheck& caller) {
  // A tunnel that ended by itself (its component lost for good) leaves the flag behind: the
  // controller's reading corrects it before anything is answered from it, so no status says
  // "accelerating" for a tunnel that is not there, and its starter no longer decides a stop.
  std::string error;
  proto::StatsReading reading;
  bool read = false;
  if (op == proto::ControlOp::Stats ||
      (accelerating_.load() && (op == proto::ControlOp::Status || op == proto::ControlOp::Stop))) {
    read = control_.ReadStats(reading, error);
    if (read && !reading.accelerating && accelerating_.exchange(false)) starter_.reset();
    if (!read && op != proto::ControlOp::Stats) error.clear();  // the flag stands as it was
  }

  std::optional<platform::CallerIdentity> identity;
  if (op == proto::ControlOp::Start || op == proto::ControlOp::Stop) {
    identity = caller.IdentifyCaller();
    if (!identity || (op == proto::ControlOp::Stop && !MayStop(*identity))) {
      return {proto::ControlStatus::AccessDenied, std::string(proto::body::kAccessDenied)};
    }
  }

  switch (op) {
    case proto::ControlOp::Status:
      return {proto::ControlStatus::Ok,
              std::string(accelerating_.load() ? proto::body::kAccelerating : proto::body::kIdle)};
    case proto::ControlOp::Start:
      return Start(payload, *identity);
    case proto::ControlOp::Stop:
      return Stop();
    case proto::ControlOp::Stats:
      return Stats(read, reading, error);
  }
  return {proto::ControlStatus::BadRequest, std::string(proto::body::kUnknownOperation)};
}

ControlAnswer TunnelOperations::Start(std::string_view configuration,
                                      const platform::CallerIdentity& caller) {
  std::string error;
  platform::ProcessOwner starter = caller.owner;  // copied before: a start is not undone
  if (!RunOperation([&](std::string& e) { return control_.StartTunnel(configuration, caller, e); },
                    error)) {
    return Failed(error);
  }
  starter_ = std::move(starter);
  accelerating_.exchange(true);
  return {proto::ControlStatus::Ok, std::string(proto::body::kAccelerating)};
}

ControlAnswer TunnelOperations::Stop() {
  std::string error;
  if (!RunOperation([&](std::string& e) { return control_.StopTunnel(e); }, error)) {
    return Failed(error);
  }
  accelerating_.exchange(false);
  starter_.reset();
  return {proto::ControlStatus::Ok, std::string(proto::body::kIdle)};
}

ControlAnswer TunnelOperations::Stats(bool read, const proto::StatsReading& reading,
                                      const std::string& error) {
  // The flag decides, as for a status request: a tunnel that is up but not yet answered
  // "accelerating" has no figures to show.
  if (!read) return Failed(error);
  if (!accelerating_.load() || !reading.accelerating) {
    return {proto::ControlStatus::Ok,
            proto::MakeIdleStatsBody(reading.accelerating ? std::string() : reading.ended)};
  }
  return {proto::ControlStatus::Ok, proto::MakeStatsBody(reading.stats, reading.recovery,
                                                         reading.measurements, reading.game)};
}

}  // namespace quorvane::core
