// pipewright.exe: wide command line in, one control exchange over the pipe, exit code out.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipe_transport.h"
#include "pipewright.h"

namespace {

using quorvane::pipewright::Console;

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// Up to max_bytes from `file`; nullopt when reading fails part way, so a truncated document is
// never sent as if it were whole.
std::optional<std::string> ReadAll(FILE* file, std::size_t max_bytes) {
  std::string bytes;
  char chunk[16384];
  while (bytes.size() < max_bytes) {
    const std::size_t want = std::min(sizeof(chunk), max_bytes - bytes.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    bytes.append(chunk, got);
    if (got < want) break;
  }
  if (std::ferror(file)) return std::nullopt;
  return bytes;
}

class WindowsConsole final : public Console {
 public:
  std::optional<std::string> ReadConfigFile(const std::string& path,
                                            std::size_t max_bytes) override {
    FILE* file = _wfopen(ToWide(path).c_str(), L"rb");
    if (file == nullptr) return std::nullopt;
    auto bytes = ReadAll(file, max_bytes);
    std::fclose(file);
    return bytes;
  }

  std::optional<std::string> ReadStandardInput(std::size_t max_bytes) override {
    // Standard input stays in its default text mode.
    return ReadAll(stdin, max_bytes);
  }

  void WriteOutput(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }

  void WriteError(std::string_view text) override {
    std::fputws(ToWide(text).c_str(), stderr);
    std::fflush(stderr);
  }

  uint64_t RequestId() override { return GetTickCount64(); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The body goes out exactly as the service sent it: no carriage return before the line feed.
  _setmode(_fileno(stdout), _O_BINARY);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));

  quorvane::pipewright::WindowsPipeTransport pipe;
  WindowsConsole console;
  return quorvane::pipewright::Run(args, pipe, console);
}
