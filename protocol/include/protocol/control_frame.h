// Control frame of the service's local control endpoint: one request frame from a controller,
// one response frame back. Both headers are packed little-endian records; they are encoded and
// decoded byte by byte so the layout never depends on the compiler or the host's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/control_operations.h"

namespace quorvane::protocol {

inline constexpr uint32_t kMagic = 0x5156524E;  // "NRVQ" on the wire: 4E 52 56 51
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kMaxPayloadLength = 65536;
inline constexpr uint32_t kMaxBodyLength = 65536;
inline constexpr std::size_t kRequestHeaderSize = 20;
inline constexpr std::size_t kResponseHeaderSize = 24;

// The endpoint's short name. On Windows it designates \\.\pipe\Quorvane.Control.v1; on Linux it
// is the file name of the control socket.
inline constexpr std::string_view kEndpointName = "Quorvane.Control.v1";
inline constexpr std::wstring_view kPipePath = L"\\\\.\\pipe\\Quorvane.Control.v1";

// On Linux the endpoint is a Unix socket: at the path this environment variable names when it is
// set and not empty, else at the default path (in a directory only root may write to).
inline constexpr std::string_view kSocketPathVariable = "QUORVANE_CONTROL_SOCKET";
inline constexpr std::string_view kDefaultSocketPath = "/run/quorvane/Quorvane.Control.v1";
static_assert(kDefaultSocketPath.ends_with(kEndpointName));
static_assert(kPipePath.ends_with(L"\\Quorvane.Control.v1"));

// The Linux socket path for this process: the variable's value, or the default path.
std::string ControlSocketPath();

enum class ControlStatus : uint32_t {
  Ok = 0,
  BadRequest = 1,
  UnsupportedVersion = 2,
  AccessDenied = 3,
  OperationFailed = 4,
};

struct RequestHeader {
  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  uint16_t op = 0;
  uint64_t request_id = 0;
  uint32_t payload_length = 0;

  friend bool operator==(const RequestHeader&, const RequestHeader&) = default;
};

struct ResponseHeader {
  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  uint16_t reserved = 0;
  uint64_t request_id = 0;
  uint32_t status = 0;
  uint32_t body_length = 0;

  friend bool operator==(const ResponseHeader&, const ResponseHeader&) = default;
};

using RequestHeaderBytes = std::array<uint8_t, kRequestHeaderSize>;
using ResponseHeaderBytes = std::array<uint8_t, kResponseHeaderSize>;

namespace detail {
template <typename T>
constexpr void StoreLe(uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
template <typename T>
constexpr T LoadLe(const uint8_t* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(in[i]) << (8 * i);
  return value;
}
}  // namespace detail

constexpr RequestHeaderBytes EncodeRequestHeader(const RequestHeader& h) {
  RequestHeaderBytes b{};
  detail::StoreLe(b.data() + 0, h.magic);
  detail::StoreLe(b.data() + 4, h.version);
  detail::StoreLe(b.data() + 6, h.op);
  detail::StoreLe(b.data() + 8, h.request_id);
  detail::StoreLe(b.data() + 16, h.payload_length);
  return b;
}

constexpr RequestHeader DecodeRequestHeader(std::span<const uint8_t, kRequestHeaderSize> b) {
  return RequestHeader{
      detail::LoadLe<uint32_t>(b.data() + 0), detail::LoadLe<uint16_t>(b.data() + 4),
      detail::LoadLe<uint16_t>(b.data() + 6), detail::LoadLe<uint64_t>(b.data() + 8),
      detail::LoadLe<uint32_t>(b.data() + 16)};
}

constexpr ResponseHeaderBytes EncodeResponseHeader(const ResponseHeader& h) {
  ResponseHeaderBytes b{};
  detail::StoreLe(b.data() + 0, h.magic);
  detail::StoreLe(b.data() + 4, h.version);
  detail::StoreLe(b.data() + 6, h.reserved);
  detail::StoreLe(b.data() + 8, h.request_id);
  detail::StoreLe(b.data() + 16, h.status);
  detail::StoreLe(b.data() + 20, h.body_length);
  return b;
}

constexpr ResponseHeader DecodeResponseHeader(std::span<const uint8_t, kResponseHeaderSize> b) {
  return ResponseHeader{
      detail::LoadLe<uint32_t>(b.data() + 0),  detail::LoadLe<uint16_t>(b.data() + 4),
      detail::LoadLe<uint16_t>(b.data() + 6),  detail::LoadLe<uint64_t>(b.data() + 8),
      detail::LoadLe<uint32_t>(b.data() + 16), detail::LoadLe<uint32_t>(b.data() + 20)};
}

// Whole frames, for controllers that send a request at once and read an answer whole (the test
// programs, the load client, the fuzz targets). The header's payload_length is written as given,
// so a frame may declare a length other than its payload's.
std::string EncodeRequest(const RequestHeader& header, std::string_view payload);
// A well-formed request: this operation and id, the payload's own length.
std::string EncodeRequest(ControlOp op, uint64_t request_id, std::string_view payload = {});

// A response read whole: its header and every byte after it (the caller compares body_length
// with the body's size). Nullopt when the bytes are shorter than a header.
struct ResponseFrame {
  ResponseHeader header;
  std::string_view body;
};
std::optional<ResponseFrame> DecodeResponse(std::string_view bytes);

// Response bodies, byte for byte.
namespace body {
inline constexpr std::string_view kIdle = R"({"state":"idle"})";
inline constexpr std::string_view kAccelerating = R"({"state":"accelerating"})";
inline constexpr std::string_view kAccessDenied = R"({"error":"access_denied"})";
inline constexpr std::string_view kTooManyConnections = R"({"error":"too_many_connections"})";
inline constexpr std::string_view kInvalidFrame = R"({"error":"invalid_frame"})";
inline constexpr std::string_view kUnsupportedVersion = R"({"error":"unsupported_version"})";
inline constexpr std::string_view kUnknownOperation = R"({"error":"unknown_operation"})";
}  // namespace body

// {"error":"<code>"}. Codes are lower-case letters, digits and underscores, so no escaping is
// needed and none is done.
std::string MakeErrorBody(std::string_view code);

}  // namespace quorvane::protocol
