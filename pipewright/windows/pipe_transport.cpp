#include "pipe_transport.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "protocol/control_frame.h"
#include "server_identity.h"

namespace quorvane::pipewright {
namespace {

// The service serves one controller at a time and drops a silent one after its receive limit,
// so a busy pipe is normally free again well within this.
constexpr ULONGLONG kBusyWaitMs = protocol::limits::kBusyPipeWait.count();
static_assert(protocol::limits::kBusyPipeWait > protocol::limits::kServiceReceive);
constexpr DWORD kBetweenInstancesMs = 20;

DWORD ChunkSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
}

}  // namespace

uint32_t WindowsPipeTransport::Open() {
  Close();
  const std::wstring path(protocol::kPipePath);
  const ULONGLONG deadline = GetTickCount64() + kBusyWaitMs;
  bool found_busy = false;
  for (;;) {
    // Flags 0: synchronous I/O.
    pipe_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) return 0;
    const DWORD error = GetLastError();
    // The service keeps one instance at a time, so while it moves from one controller to the
    // next its pipe briefly does not exist: after a busy answer that counts as busy too.
    const bool busy = error == ERROR_PIPE_BUSY || (found_busy && error == ERROR_FILE_NOT_FOUND);
    if (!busy) return error;
    found_busy = true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ERROR_PIPE_BUSY;
    // Wait for a free instance, then race for it again (another controller may take it first).
    // A wait that fails at once (the pipe between instances) is followed by a short pause.
    if (!WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now)) &&
        GetLastError() != ERROR_SEM_TIMEOUT) {
      Sleep(kBetweenInstancesMs);
    }
  }
}

std::optional<std::string> WindowsPipeTransport::ServerRefusal() {
  controller::ServerVerdict verdict = controller::VerifyPipeServer(pipe_);
  if (verdict.trusted) return std::nullopt;
  return std::move(verdict.refusal);
}

// Synchronous transfers: the wait is not applied on Windows yet. Overlapped transfers with a
// cancel after the wait hung under Wine (a cancelled read of a pipe the service had dropped never
// completed), so the tool relies on the service's own limits: it drops a controller that is silent
// past its receive limit, and answers a start within the start wait.
std::size_t WindowsPipeTransport::Read(std::span<uint8_t> buffer, std::chrono::milliseconds) {
  DWORD moved = 0;
  if (!ReadFile(pipe_, buffer.data(), ChunkSize(buffer.size()), &moved, nullptr)) return 0;
  return moved;
}

std::size_t WindowsPipeTransport::Write(std::span<const uint8_t> data, std::chrono::milliseconds) {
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
