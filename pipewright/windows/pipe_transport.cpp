#include "pipe_transport.h"

#include <algorithm>
#include <string>

#include "protocol/control_frame.h"

namespace quorvane::pipewright {
namespace {

DWORD ChunkSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
}

}  // namespace

uint32_t WindowsPipeTransport::Open() {
  Close();
  const std::wstring path(protocol::kPipePath);
  // Flags 0: synchronous I/O. A busy pipe fails at once (231); there is no wait and no retry.
  pipe_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return GetLastError();
  return 0;
}

std::size_t WindowsPipeTransport::Read(std::span<uint8_t> buffer) {
  DWORD moved = 0;
  if (!ReadFile(pipe_, buffer.data(), ChunkSize(buffer.size()), &moved, nullptr)) return 0;
  return moved;
}

std::size_t WindowsPipeTransport::Write(std::span<const uint8_t> data) {
  DWORD moved = 0;
  if (!WriteFile(pipe_, data.data(), ChunkSize(data.size()), &moved, nullptr)) return 0;
  return moved;
}

void WindowsPipeTransport::Close() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

}  // namespace quorvane::pipewright
