// pipewright's process on Linux: files, standard streams and the request id clock.
#pragma once

#include "pipewright.h"

namespace quorvane::pipewright {

class StandardConsole final : public Console {
 public:
  std::optional<std::string> ReadConfigFile(const std::string& path,
                                            std::size_t max_bytes) override;
  std::optional<std::string> ReadStandardInput(std::size_t max_bytes) override;
  void WriteOutput(std::string_view bytes) override;
  void WriteError(std::string_view text) override;
  uint64_t RequestId() override;
};

}  // namespace quorvane::pipewright
