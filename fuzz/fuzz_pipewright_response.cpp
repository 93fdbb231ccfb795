// Arbitrary service answers into pipewright's response reader: pipewright::Run over a transport
// that serves the input. The first byte picks the command line and how many bytes each read and
// write moves. What the tool prints and returns is compared with what it must do for those
// bytes, and it may read no byte past the response it was told about.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pipewright.h"
#include "protocol/control_frame.h"
#include "support/fuzz_check.h"

namespace {

namespace proto = quorvane::protocol;
using quorvane::fuzzing::Check;

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// Picked by three bits of the option byte, so the table must keep eight entries. None may be 0: a
// zero chunk would make Read return nothing while bytes remain, which looks like the end of the
// input.
constexpr std::array<std::size_t, 8> kChunks = {kUnlimited, 1, 2, 3, 7, 24, 25, 4096};
// Fixed so that the request frame can be predicted byte for byte.
constexpr uint64_t kRequestId = 0x123456789;
constexpr std::string_view kConfigFile = R"({"endpoint":"203.0.113.7:443"})";
constexpr std::string_view kStandardInput = R"({"route_mode":"process-beta"})";

// Holds only a view of the response, so the bytes passed in must outlive it. The public counters
// are what the checks read after the run.
class ServedTransport final : public quorvane::pipewright::PipeTransport {
 public:
  ServedTransport(std::string_view response, std::size_t read_chunk, std::size_t write_chunk)
      : response_(response), read_chunk_(read_chunk), write_chunk_(write_chunk) {}

  uint32_t Open() override {
    ++opens;
    return 0;
  }
  std::size_t Read(std::span<uint8_t> buffer, std::chrono::milliseconds) override {
    // The last term caps a read at what is left, so consumed can't pass the end and the
    // subtraction can't wrap. Once everything is served, each read returns 0.
    const std::size_t n = std::min({buffer.size(), read_chunk_, response_.size() - consumed});
    std::copy_n(response_.data() + consumed, n, buffer.data());
    consumed += n;
    return n;
  }
  std::size_t Write(std::span<const uint8_t> data, std::chrono::milliseconds) override {
    // A short count makes the caller come back with the rest; written joins the pieces, so the
    // chunk size doesn't show in the final comparison.
    const std::size_t n = std::min(data.size(), write_chunk_);
    written.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  std::optional<std::string> ServerRefusal() override { return std::nullopt; }
  // The input runs out as a closed connection does.
  bool TimedOut() const override { return false; }
  void Close() override { ++closes; }

  std::size_t consumed = 0;
  std::string written;
  int opens = 0;
  int closes = 0;

 private:
  std::string_view response_;
  std::size_t read_chunk_;
  std::size_t write_chunk_;
};

// Both input sources succeed whatever path or limit is given, and their documents differ, so a
// body taken from the wrong source shows up in the request frame.
class RecordingConsole final : public quorvane::pipewright::Console {
 public:
  std::optional<std::string> ReadConfigFile(const std::string&, std::size_t) override {
    return std::string(kConfigFile);
  }
  std::optional<std::string> ReadStandardInput(std::size_t) override {
    return std::string(kStandardInput);
  }
  void WriteOutput(std::string_view bytes) override { output.append(bytes); }
  void WriteError(std::string_view text) override { errors.append(text); }
  uint64_t RequestId() override { return kRequestId; }

  std::string output;
  std::string errors;
};

struct Invocation {
  std::vector<std::string> args;
  uint16_t op;
  std::string_view body;
};

// Indexed by the low two option bits, hence four entries. The extra argument of stop adds nothing
// to its expected payload.
const std::array<Invocation, 4> kInvocations = {{
    {{"status"}, 1, ""},
    {{"stop", "now"}, 3, ""},
    {{"start", "-"}, 2, kStandardInput},
    {{"start", "config.json"}, 2, kConfigFile},
}};

struct Outcome {
  int exit_code;
  std::string output;
  std::string errors;
  std::size_t consumed;
};

// What the tool must do with `response`.
Outcome Prescribe(std::string_view response) {
  constexpr std::string_view kInvalid = "invalid service response\n";
  if (response.size() < proto::kResponseHeaderSize)
    return {1, "", std::string(kInvalid), response.size()};
  // The size check above must come first, because the decoded result is dereferenced without a
  // test.
  const proto::ResponseHeader header = proto::DecodeResponse(response)->header;
  // An excessive length is rejected on the header alone, before the payload is looked at, so
  // consumed stops at the header even if more bytes follow.
  if (header.magic != proto::kMagic || header.body_length > proto::kMaxBodyLength) {
    return {1, "", std::string(kInvalid), proto::kResponseHeaderSize};
  }
  const std::string_view rest = response.substr(proto::kResponseHeaderSize);
  // With a body length of 5 and 3 bytes after the header, all 3 are read and the payload error
  // results. With 8 bytes, 5 are printed and 3 must stay unread.
  if (rest.size() < header.body_length) {
    return {1, "", "read response payload failed\n", response.size()};
  }
  // A nonzero status changes only the exit code: the body still goes to standard output, with a
  // newline added even when it is empty.
  return {header.status == 0 ? 0 : 1, std::string(rest.substr(0, header.body_length)) + "\n", "",
          proto::kResponseHeaderSize + header.body_length};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  quorvane::fuzzing::InputReader reader(data, size);
  const uint8_t options = reader.Byte();
  const Invocation& invocation = kInvocations[options & 3];
  const std::string_view response = reader.Rest();

  // For example, option byte 0x2D gives command 1 (stop), read index 3 (3 bytes at a time) and
  // write index 1 (1 byte at a time).
  ServedTransport transport(response, kChunks[(options >> 2) & 7], kChunks[(options >> 5) & 7]);
  RecordingConsole console;
  const int exit_code = quorvane::pipewright::Run(invocation.args, transport, console);

  const Outcome expected = Prescribe(response);
  Check(exit_code == expected.exit_code, "exit code", std::to_string(exit_code));
  Check(console.output == expected.output, "standard output", console.output);
  Check(console.errors == expected.errors, "standard error", console.errors);
  // Reading ahead is caught here, since the transport hands over trailing bytes to whoever asks
  // for them.
  Check(transport.consumed == expected.consumed, "read past the response",
        std::to_string(transport.consumed) + " != " + std::to_string(expected.consumed));
  Check(transport.opens == 1 && transport.closes >= 1, "pipe opened once and closed");

  // The request went out whole before any answer was read.
  proto::RequestHeader request;
  request.op = invocation.op;
  request.request_id = kRequestId;
  request.payload_length = static_cast<uint32_t>(invocation.body.size());
  const auto header = proto::EncodeRequestHeader(request);
  Check(
      transport.written == std::string(header.begin(), header.end()) + std::string(invocation.body),
      "request frame");
  return 0;
}
