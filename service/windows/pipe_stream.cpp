#include "pipe_stream.h"

#include <algorithm>
#include <array>

namespace quorvane::windows_host {
namespace {

// Runs on a thread-pool thread when the stop event is signalled or the flush is out of time.
// Disconnecting ends a pending flush and, unlike cancelling, also one that has not begun yet.
VOID CALLBACK DisconnectPipe(PVOID pipe, BOOLEAN /*timed_out*/) {
  DisconnectNamedPipe(static_cast<HANDLE>(pipe));
}

}  // namespace

PipeStream::PipeStream(HANDLE pipe, HANDLE stop_event, ExchangeLimits limits)
    : pipe_(pipe),
      stop_event_(stop_event),
      io_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      receive_deadline_(GetTickCount64() + static_cast<ULONGLONG>(limits.receive.count())),
      send_limit_ms_(static_cast<ULONGLONG>(limits.send.count())) {}

std::size_t PipeStream::Read(std::span<uint8_t> buffer) {
  return Transfer(Direction::kRead, buffer.data(), buffer.size(), receive_deadline_);
}

std::size_t PipeStream::Write(std::span<const uint8_t> data) {
  // WriteFile takes a non-const buffer pointer only because one signature serves both directions.
  return Transfer(Direction::kWrite, const_cast<uint8_t*>(data.data()), data.size(),
                  SendDeadline());
}

void PipeStream::DrainUnread(std::chrono::milliseconds limit) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  std::array<uint8_t, 4096> discard{};
  while (Transfer(Direction::kRead, discard.data(), discard.size(), deadline) > 0) {
  }
}

void PipeStream::Flush() {
  // FlushFileBuffers has no overlapped form and waits for as long as the controller leaves the
  // answer unread, so a one-shot wait on the stop event, timed to the send deadline, cuts the
  // connection (and the unread answer with it) when either comes first.
  const ULONGLONG deadline = SendDeadline();
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return;
  HANDLE wait = nullptr;
  if (!RegisterWaitForSingleObject(&wait, stop_event_, &DisconnectPipe, pipe_,
                                   static_cast<ULONG>(deadline - now), WT_EXECUTEONLYONCE)) {
    return;  // an unbounded flush could hold the pipe for good; rather risk the answer
  }
  FlushFileBuffers(pipe_);
  // Also waits for a callback already running, so it never touches a closed pipe.
  UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
}

ULONGLONG PipeStream::SendDeadline() {
  if (send_deadline_ == 0) send_deadline_ = GetTickCount64() + send_limit_ms_;
  return send_deadline_;
}

std::size_t PipeStream::Transfer(Direction direction, void* data, std::size_t size,
                                 ULONGLONG deadline) {
  if (!io_event_ || size == 0) return 0;
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return 0;

  OVERLAPPED overlapped{};
  overlapped.hEvent = io_event_.get();
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  const BOOL done = direction == Direction::kRead
                        ? ReadFile(pipe_, data, chunk, nullptr, &overlapped)
                        : WriteFile(pipe_, data, chunk, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return 0;

  DWORD moved = 0;
  if (!done) {
    // The stop event comes first so that a stop wins over an operation finishing at that moment.
    const HANDLE waits[] = {stop_event_, io_event_.get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(deadline - now));
    if (woke != WAIT_OBJECT_0 + 1) {
      // Stopping, out of time or the wait failed: cancel, and let the cancellation land before
      // `overlapped` and the caller's buffer go out of scope.
      CancelIoEx(pipe_, &overlapped);
      GetOverlappedResult(pipe_, &overlapped, &moved, TRUE);
      return 0;
    }
  }
  if (!GetOverlappedResult(pipe_, &overlapped, &moved, FALSE)) return 0;
  return moved;
}

}  // namespace quorvane::windows_host
