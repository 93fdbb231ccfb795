#include "pipe_stream.h"

#include <algorithm>
#include <array>

namespace quorvane::windows_host {
namespace {

// Starts an overlapped transfer and waits for it until `deadline` (GetTickCount64) or the stop
// event; one that has not completed by then is cancelled, and the cancellation waited for, so
// that `overlapped` and the buffer may go. Bytes moved; 0 when it failed, ran out or stopped.
std::size_t TransferWithin(HANDLE pipe, bool write, void* data, DWORD size, HANDLE io_event,
                           HANDLE stop_event, ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return 0;

  OVERLAPPED overlapped{};
  overlapped.hEvent = io_event;
  const BOOL done = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                          : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return 0;

  DWORD moved = 0;
  if (!done) {
    // The stop event comes first so that a stop wins over an operation finishing at that moment.
    const HANDLE waits[] = {stop_event, io_event};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(deadline - now));
    if (woke != WAIT_OBJECT_0 + 1) {
      // Stopping, out of time or the wait failed: cancel, and let the cancellation land before
      // `overlapped` and the caller's buffer go out of scope.
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
      return 0;
    }
  }
  if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return 0;
  return moved;
}

}  // namespace

PipeStream::PipeStream(HANDLE pipe, HANDLE stop_event, ULONGLONG accepted_at, ExchangeLimits limits,
                       std::vector<uint8_t> received)
    : pipe_(pipe),
      stop_event_(stop_event),
      io_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      receive_deadline_(accepted_at + static_cast<ULONGLONG>(limits.receive.count())),
      send_limit_ms_(static_cast<ULONGLONG>(limits.send.count())),
      received_(std::move(received)) {}

std::size_t PipeStream::Read(std::span<uint8_t> buffer) {
  if (received_read_ < received_.size()) {
    const std::size_t n = std::min(buffer.size(), received_.size() - received_read_);
    std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(received_read_), n, buffer.begin());
    received_read_ += n;
    return n;
  }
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

ULONGLONG PipeStream::SendDeadline() {
  if (send_deadline_ == 0) send_deadline_ = GetTickCount64() + send_limit_ms_;
  return send_deadline_;
}

std::size_t PipeStream::Transfer(Direction direction, void* data, std::size_t size,
                                 ULONGLONG deadline) {
  if (!io_event_ || size == 0) return 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  return TransferWithin(pipe_, direction == Direction::kWrite, data, chunk, io_event_.get(),
                        stop_event_, deadline);
}

}  // namespace quorvane::windows_host
