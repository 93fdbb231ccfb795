#include "core/control_exchange.h"

#include <new>
#include <string>
#include <string_view>

#include "core/secret_memory.h"
#include "protocol/control_frame.h"
#include "protocol/exact_io.h"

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

  // The table decides who answers: an operation that needs the tunnel goes to the tunnel
  // operations, the only part of the endpoint that reaches it. Every operation there is today
  // does; one that does not gets its own handler here, beside them.
  const proto::ControlOperation* operation = proto::FindOperation(request.op);
  if (operation == nullptr || !operation->needs_tunnel) {
    Respond(stream, request.request_id, proto::ControlStatus::BadRequest,
            proto::body::kUnknownOperation);
    return;
  }
  const std::string_view payload_text(reinterpret_cast<const char*>(payload.data()),
                                      payload.size());
  const ControlAnswer answer = tunnel_.Answer(operation->op, payload_text, caller);
  Respond(stream, request.request_id, answer.status, answer.body);
}

}  // namespace quorvane::core
