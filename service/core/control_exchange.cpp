#include "core/control_exchange.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_memory.h"
#include "protocol/control_frame.h"
#include "protocol/error_codes.h"
#include "protocol/exact_io.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

namespace proto = quorvane::protocol;

namespace {

std::string Answer(uint64_t request_id, proto::ControlStatus status, std::string_view body) {
  proto::ResponseHeader header;
  header.request_id = request_id;
  header.status = static_cast<uint32_t>(status);
  header.body_length = static_cast<uint32_t>(body.size());
  const auto header_bytes = proto::EncodeResponseHeader(header);
  std::string answer(header_bytes.begin(), header_bytes.end());
  answer.append(body);
  return answer;
}

void Respond(platform::ByteStream& stream, uint64_t request_id, proto::ControlStatus status,
             std::string_view body) {
  // Header and body leave in one buffer: a write that fails within the header still sends no body,
  // and the controller gets the whole answer in one piece instead of two.
  const std::string answer = Answer(request_id, status, body);
  WriteExact(stream, std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
}

// The header checks, in the order the exchange makes them: magic and length before the version.
bool IsReadableRequest(const proto::RequestHeader& request) {
  return request.magic == proto::kMagic && request.payload_length <= proto::kMaxPayloadLength;
}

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

}  // namespace

std::size_t RequestLength(const proto::RequestHeader& header) {
  const bool reads_payload = IsReadableRequest(header) && header.version == proto::kVersion;
  return proto::kRequestHeaderSize + (reads_payload ? header.payload_length : 0);
}

std::string RefusalAnswer(std::string_view body) {
  return Answer(0, proto::ControlStatus::AccessDenied, body);
}

bool ReadExact(platform::ByteStream& stream, std::span<uint8_t> buffer) {
  return proto::ReadFully([&](std::span<uint8_t> rest) { return stream.Read(rest); }, buffer);
}

bool WriteExact(platform::ByteStream& stream, std::span<const uint8_t> data) {
  return proto::WriteFully([&](std::span<const uint8_t> rest) { return stream.Write(rest); }, data);
}

void ControlEndpoint::HandleConnection(platform::ByteStream& stream,
                                       platform::CallerCheck& caller) {
  try {
    Exchange(stream, caller);
  } catch (const std::bad_alloc&) {
    // No memory even for the frame or the answer: the connection is dropped without one.
  }
}

bool ControlEndpoint::MayStop(const platform::CallerIdentity& caller) const {
  return caller.administrator || !accelerating_.load() || !starter_ || caller.owner == *starter_;
}

void ControlEndpoint::Exchange(platform::ByteStream& stream, platform::CallerCheck& caller) {
  // Answers given before the whole request was read wait for the controller to take them.
  auto respond_unread = [&](uint64_t request_id, proto::ControlStatus status,
                            std::string_view body) {
    Respond(stream, request_id, status, body);
    stream.DrainUnread(kUnreadDrainLimit);
  };
  if (!caller.IsCallerAccepted()) {
    respond_unread(0, proto::ControlStatus::AccessDenied, proto::body::kAccessDenied);
    return;
  }

  proto::RequestHeaderBytes header_bytes;
  if (!ReadExact(stream, header_bytes)) return;
  const proto::RequestHeader request = proto::DecodeRequestHeader(header_bytes);

  // Magic and length are judged before the version, and neither failure reads the payload.
  if (!IsReadableRequest(request)) {
    respond_unread(request.request_id, proto::ControlStatus::BadRequest,
                   proto::body::kInvalidFrame);
    return;
  }
  if (request.version != proto::kVersion) {
    respond_unread(request.request_id, proto::ControlStatus::UnsupportedVersion,
                   proto::body::kUnsupportedVersion);
    return;
  }

  // A start's payload carries the private key: wiped when the exchange is over.
  SecretBytes payload(request.payload_length);
  if (!ReadExact(stream, payload)) return;

  const auto op = static_cast<proto::ControlOp>(request.op);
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
      Respond(stream, request.request_id, proto::ControlStatus::AccessDenied,
              proto::body::kAccessDenied);
      return;
    }
  }

  switch (op) {
    case proto::ControlOp::Status:
      Respond(stream, request.request_id, proto::ControlStatus::Ok,
              accelerating_.load() ? proto::body::kAccelerating : proto::body::kIdle);
      return;
    case proto::ControlOp::Start: {
      const std::string_view configuration(reinterpret_cast<const char*>(payload.data()),
                                           payload.size());
      platform::ProcessOwner starter = identity->owner;  // copied before: a start is not undone
      if (RunOperation(
              [&](std::string& e) { return control_.StartTunnel(configuration, *identity, e); },
              error)) {
        starter_ = std::move(starter);
        accelerating_.exchange(true);
        Respond(stream, request.request_id, proto::ControlStatus::Ok, proto::body::kAccelerating);
      } else {
        Respond(stream, request.request_id, proto::ControlStatus::OperationFailed,
                proto::MakeErrorBody(error));
      }
      return;
    }
    case proto::ControlOp::Stop:
      if (RunOperation([&](std::string& e) { return control_.StopTunnel(e); }, error)) {
        accelerating_.exchange(false);
        starter_.reset();
        Respond(stream, request.request_id, proto::ControlStatus::Ok, proto::body::kIdle);
      } else {
        Respond(stream, request.request_id, proto::ControlStatus::OperationFailed,
                proto::MakeErrorBody(error));
      }
      return;
    case proto::ControlOp::Stats:
      // The flag decides, as for a status request: a tunnel that is up but not yet answered
      // "accelerating" has no figures to show.
      if (!read) {
        Respond(stream, request.request_id, proto::ControlStatus::OperationFailed,
                proto::MakeErrorBody(error));
      } else if (!accelerating_.load() || !reading.accelerating) {
        Respond(stream, request.request_id, proto::ControlStatus::Ok,
                proto::MakeIdleStatsBody(reading.accelerating ? std::string() : reading.ended));
      } else {
        Respond(stream, request.request_id, proto::ControlStatus::Ok,
                proto::MakeStatsBody(reading.stats, reading.recovery, reading.measurements,
                                     reading.game));
      }
      return;
  }
  Respond(stream, request.request_id, proto::ControlStatus::BadRequest,
          proto::body::kUnknownOperation);
}

}  // namespace quorvane::core
