/*
 * Builds request frames and error bodies as strings, splits a received response into header and
 * body, and picks the control socket's path. The EncodeRequest that takes a ControlOp fills in a
 * header and passes it to the other one, which writes the header as given.
 */
#include "protocol/control_frame.h"

#include <algorithm>
#include <cstdlib>

namespace quorvane::protocol {

std::string MakeErrorBody(std::string_view code) {
  constexpr std::string_view kPrefix = R"({"error":")";
  constexpr std::string_view kSuffix = R"("})";
  std::string out;
  out.reserve(kPrefix.size() + code.size() + kSuffix.size());
  out.append(kPrefix).append(code).append(kSuffix);
  return out;
}

std::string EncodeRequest(const RequestHeader& header, std::string_view payload) {
  const RequestHeaderBytes bytes = EncodeRequestHeader(header);
  std::string frame(bytes.begin(), bytes.end());
  frame.append(payload);
  return frame;
}

std::string EncodeRequest(ControlOp op, uint64_t request_id, std::string_view payload) {
  RequestHeader header;
  header.op = static_cast<uint16_t>(op);
  header.request_id = request_id;
  header.payload_length = static_cast<uint32_t>(payload.size());
  return EncodeRequest(header, payload);
}

// A 24-byte input gives an empty body. The body is a view into bytes, so the caller's buffer must
// outlive the returned frame.
std::optional<ResponseFrame> DecodeResponse(std::string_view bytes) {
  if (bytes.size() < kResponseHeaderSize) return std::nullopt;
  ResponseHeaderBytes raw{};
  std::copy_n(bytes.begin(), raw.size(), raw.begin());
  return ResponseFrame{DecodeResponseHeader(raw), bytes.substr(kResponseHeaderSize)};
}

std::string ControlSocketPath() {
  // getenv needs a null-terminated name, which a string_view does not promise.
  const char* value = std::getenv(std::string(kSocketPathVariable).c_str());
  return std::string(value != nullptr && *value != '\0' ? std::string_view(value)
                                                        : kDefaultSocketPath);
}

}  // namespace quorvane::protocol
