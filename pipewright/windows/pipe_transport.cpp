#include "pipe_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/control_frame.h"
#include "server_identity.h"

namespace quorvane::pipewright {
namespace {

// The service always keeps an instance waiting for the next controller, so the pipe is busy only
// for the moment between two instances; a wait this long outlasts any such moment.
constexpr ULONGLONG kBusyWaitMs = protocol::limits::kBusyPipeWait.count();
static_assert(protocol::limits::kBusyPipeWait > protocol::limits::kServiceReceive);
constexpr DWORD kBetweenInstancesMs = 20;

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

// One transfer on a thread of its own, waited for at most `wait`. A transfer still blocked then is
// abandoned, not cancelled: cancelling a pipe transfer hung under Wine (a cancelled read of a pipe
// the service had dropped never completed), while a blocked thread ends with the process, which
// exits as soon as the caller has reported the failure. The transfer owns its bytes, so one that
// completes after it was abandoned writes nowhere the caller still uses.
std::size_t WindowsPipeTransport::Transfer(std::span<const uint8_t> source,
                                           std::span<uint8_t> destination,
                                           std::chrono::milliseconds wait) {
  const bool write = destination.empty();
  if (abandoned_) return 0;  // the handle is still in use by the blocked transfer
  struct Job {
    HANDLE pipe;
    bool write;
    std::vector<uint8_t> bytes;
    DWORD moved = 0;
    BOOL ok = FALSE;
  };
  auto* job = new Job{pipe_, write, {}, 0, FALSE};
  if (write) {
    job->bytes.assign(source.begin(),
                      source.begin() + std::min<std::size_t>(source.size(), MAXDWORD));
  } else {
    job->bytes.resize(std::min<std::size_t>(destination.size(), MAXDWORD));
  }
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* context) -> DWORD {
        auto* j = static_cast<Job*>(context);
        const DWORD size = static_cast<DWORD>(j->bytes.size());
        j->ok = j->write ? WriteFile(j->pipe, j->bytes.data(), size, &j->moved, nullptr)
                         : ReadFile(j->pipe, j->bytes.data(), size, &j->moved, nullptr);
        return 0;
      },
      job, 0, nullptr);
  if (thread == nullptr) {
    delete job;
    return 0;
  }
  const DWORD limit = static_cast<DWORD>(std::min<std::int64_t>(wait.count(), INFINITE - 1));
  if (WaitForSingleObject(thread, limit) != WAIT_OBJECT_0) {
    abandoned_ = true;  // `job` and the handle stay with the thread until the process ends
    CloseHandle(thread);
    return 0;
  }
  CloseHandle(thread);
  std::size_t moved = 0;
  if (job->ok) {
    moved = job->moved;
    if (!write) std::copy_n(job->bytes.begin(), moved, destination.begin());
  }
  delete job;
  return moved;
}

std::size_t WindowsPipeTransport::Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) {
  return Transfer({}, buffer, wait);
}

std::size_t WindowsPipeTransport::Write(std::span<const uint8_t> data,
                                        std::chrono::milliseconds wait) {
  return Transfer(data, {}, wait);
}

void WindowsPipeTransport::Close() {
  if (pipe_ == INVALID_HANDLE_VALUE || abandoned_) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

}  // namespace quorvane::pipewright
