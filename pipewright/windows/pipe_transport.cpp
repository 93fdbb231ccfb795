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
    // Overlapped, so that every read and write can be given up after its wait.
    pipe_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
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

std::size_t WindowsPipeTransport::Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) {
  return Transfer(wait, [&](OVERLAPPED& overlapped) {
    return ReadFile(pipe_, buffer.data(), ChunkSize(buffer.size()), nullptr, &overlapped);
  });
}

std::size_t WindowsPipeTransport::Write(std::span<const uint8_t> data,
                                        std::chrono::milliseconds wait) {
  return Transfer(wait, [&](OVERLAPPED& overlapped) {
    return WriteFile(pipe_, data.data(), ChunkSize(data.size()), nullptr, &overlapped);
  });
}

template <typename Start>
std::size_t WindowsPipeTransport::Transfer(std::chrono::milliseconds wait, Start start) {
  if (pipe_ == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return 0;
  DWORD moved = 0;
  bool done = start(overlapped) || GetLastError() == ERROR_IO_PENDING;
  if (done &&
      WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
    // Out of time: the operation is cancelled and its end waited for, since it still refers to
    // the buffer and the event.
    CancelIoEx(pipe_, &overlapped);
    done = false;
  }
  if (!GetOverlappedResult(pipe_, &overlapped, &moved, TRUE)) done = false;
  CloseHandle(overlapped.hEvent);
  return done ? moved : 0;
}

void WindowsPipeTransport::Close() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

}  // namespace quorvane::pipewright
