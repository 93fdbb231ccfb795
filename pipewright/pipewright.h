// pipewright: sends one control request to the service and turns the answer into an exit code.
// The tool's logic is portable; the pipe and the process's console come from the platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pipewright {

// One connection to the service's control endpoint.
class PipeTransport {
 public:
  virtual ~PipeTransport() = default;
  // 0 on success, otherwise the Windows error number (2: the endpoint does not exist).
  virtual uint32_t Open() = 0;
  // After a successful Open, before anything is written: why the process serving the endpoint
  // must not be trusted with a request, or nullopt when it is the service.
  virtual std::optional<std::string> ServerRefusal() = 0;
  // Bytes moved, waiting at most `wait`; 0 when the call failed, the peer closed or the wait ran
  // out (the connection is then of no further use).
  virtual std::size_t Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) = 0;
  virtual std::size_t Write(std::span<const uint8_t> data, std::chrono::milliseconds wait) = 0;
  // After a Read or Write that moved nothing: true when its wait ran out, false when the call
  // failed or the peer closed.
  virtual bool TimedOut() const = 0;
  virtual void Close() = 0;
};

// What the tool needs from its process besides the pipe.
class Console {
 public:
  virtual ~Console() = default;
  // The file's bytes (binary), at most max_bytes of them; nullopt when it cannot be opened.
  virtual std::optional<std::string> ReadConfigFile(const std::string& path,
                                                    std::size_t max_bytes) = 0;
  // Standard input in its default mode, at most max_bytes of it; nullopt when reading failed.
  virtual std::optional<std::string> ReadStandardInput(std::size_t max_bytes) = 0;
  virtual void WriteOutput(std::string_view bytes) = 0;
  virtual void WriteError(std::string_view text) = 0;
  // Milliseconds since system start.
  virtual uint64_t RequestId() = 0;
};

// `args` are the command-line arguments after the program name, in UTF-8. Returns the exit code.
int Run(const std::vector<std::string>& args, PipeTransport& pipe, Console& console);

}  // namespace quorvane::pipewright
