#include "pipewright.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "protocol/control_frame.h"
#include "protocol/exact_io.h"
#include "protocol/stats_body.h"
#include "stats_lines.h"

namespace quorvane::pipewright {
namespace {

namespace proto = quorvane::protocol;

constexpr std::string_view kInvalidResponse = "invalid service response\n";
// The service took the connection but did not take the request or answer it within the wait.
constexpr std::string_view kNoAnswerInTime = "service did not answer in time\n";

int Fail(PipeTransport& pipe, Console& console, std::string_view message, int code) {
  console.WriteError(message);
  pipe.Close();
  return code;
}

}  // namespace

int Run(const std::vector<std::string>& args, PipeTransport& pipe, Console& console) {
  if (args.size() != 1 && args.size() != 2) {
    console.WriteError(proto::UsageLine("pipewright"));
    return 2;
  }
  const proto::ControlOperation* const operation = proto::FindOperation(args[0]);
  if (!operation) {
    console.WriteError("unknown operation\n");
    return 2;
  }

  // The pipe is opened before the start arguments are looked at, as the tool always has.
  if (const uint32_t error = pipe.Open(); error != 0) {
    console.WriteError("open pipe failed: " + std::to_string(error) + "\n");
    return 1;
  }
  // Nothing, least of all a private key, goes to a process that is not the service.
  if (const auto refusal = pipe.ServerRefusal()) {
    return Fail(pipe, console, "refused: " + *refusal + "\n", 1);
  }

  std::string body;
  if (operation->takes_document) {
    if (args.size() < 2) {
      return Fail(pipe, console, std::string(operation->word) + " requires config.json\n", 2);
    }
    // One byte past the limit is enough to tell a file that is too large.
    constexpr std::size_t kReadCap = proto::kMaxPayloadLength + 1;
    if (args[1] == "-") {
      // A failed read must not go out as an empty or cut-off start.
      auto input = console.ReadStandardInput(kReadCap);
      if (!input) return Fail(pipe, console, "read standard input failed\n", 1);
      body = std::move(*input);
    } else {
      auto file = console.ReadConfigFile(args[1], kReadCap);
      if (!file) return Fail(pipe, console, "open config failed\n", 1);
      body = std::move(*file);
    }
    if (body.size() > proto::kMaxPayloadLength) {
      return Fail(pipe, console, "config is too large\n", 1);
    }
  }

  proto::RequestHeader request;
  request.op = static_cast<uint16_t>(operation->op);
  request.request_id = console.RequestId();
  request.payload_length = static_cast<uint32_t>(body.size());

  // Each step of the exchange has its own deadline, so a service that stops answering cannot hold
  // the tool: the request goes out within the ordinary wait, and the answer (which a start sends
  // only once the tunnel is up) arrives within its own.
  using Clock = std::chrono::steady_clock;
  auto left = [](Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds::zero());
  };
  const auto write_deadline = Clock::now() + proto::limits::kControllerWait;
  auto write = [&](std::span<const uint8_t> rest) {
    return pipe.Write(rest, left(write_deadline));
  };
  Clock::time_point answer_deadline{};
  auto read = [&](std::span<uint8_t> rest) { return pipe.Read(rest, left(answer_deadline)); };
  // A wait that ran out is told as such; anything else that ends the exchange early is a
  // service response that is not one.
  auto fail_exchange = [&](std::string_view message) {
    return Fail(pipe, console, pipe.TimedOut() ? kNoAnswerInTime : message, 1);
  };

  const auto header_bytes = proto::EncodeRequestHeader(request);
  const bool sent =
      proto::WriteFully(write, header_bytes) &&
      (body.empty() ||
       proto::WriteFully(write,
                         std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())));
  if (!sent && pipe.TimedOut()) return fail_exchange(kInvalidResponse);

  // A request that could not all be sent may still have been answered: the service answers a
  // caller it refuses at once and closes, often before the request is out.
  answer_deadline = Clock::now() + (sent ? operation->answer_wait : proto::limits::kControllerWait);
  proto::ResponseHeaderBytes response_bytes{};
  if (!proto::ReadFully(read, response_bytes)) return fail_exchange(kInvalidResponse);
  const proto::ResponseHeader response = proto::DecodeResponseHeader(response_bytes);
  if (response.magic != proto::kMagic || response.body_length > proto::kMaxBodyLength) {
    return Fail(pipe, console, kInvalidResponse, 1);
  }

  std::string response_body(response.body_length, '\0');
  if (!proto::ReadFully(read, std::span(reinterpret_cast<uint8_t*>(response_body.data()),
                                        response_body.size()))) {
    return fail_exchange("read response payload failed\n");
  }
  pipe.Close();
  const bool ok = response.status == static_cast<uint32_t>(proto::ControlStatus::Ok);
  // The figures a person reads go beside the answer, never into it: standard output stays the
  // service's JSON alone, for whatever reads it.
  std::string figures;
  if (ok && operation->op == proto::ControlOp::Stats) {
    if (const auto reading = proto::ParseStatsBody(response_body)) {
      figures = MeasurementLines(reading->measurements);
    }
  }
  response_body.push_back('\n');
  console.WriteOutput(response_body);
  if (!figures.empty()) console.WriteError(figures);
  return ok ? 0 : 1;
}

}  // namespace quorvane::pipewright
