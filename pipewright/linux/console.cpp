#include "console.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace quorvane::pipewright {
namespace {

// Up to max_bytes from `file`; nullopt when reading fails part way, so a truncated document is
// never sent as if it were whole.
std::optional<std::string> ReadUpTo(std::FILE* file, std::size_t max_bytes) {
  std::string bytes;
  char buffer[8192];
  while (bytes.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes - bytes.size());
    const std::size_t got = std::fread(buffer, 1, want, file);
    bytes.append(buffer, got);
    if (got < want) break;
  }
  if (std::ferror(file)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> StandardConsole::ReadConfigFile(const std::string& path,
                                                           std::size_t max_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  auto bytes = ReadUpTo(file, max_bytes);
  std::fclose(file);
  return bytes;
}

std::optional<std::string> StandardConsole::ReadStandardInput(std::size_t max_bytes) {
  return ReadUpTo(stdin, max_bytes);
}

void StandardConsole::WriteOutput(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void StandardConsole::WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

uint64_t StandardConsole::RequestId() {
  // Milliseconds since boot, like the tick count the Windows tool sends.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace quorvane::pipewright
