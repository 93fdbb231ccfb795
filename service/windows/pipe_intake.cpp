#include "pipe_intake.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "core/control_exchange.h"
#include "protocol/control_frame.h"

namespace quorvane::windows_host {
namespace {

namespace proto = quorvane::protocol;

constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
// A closed instance whose controller has not read its answer yet still counts as one of the
// name's instances, so a number of them must never keep the next controller out: the system's
// resources are the only bound.
constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
constexpr DWORD kBufferSize = 65536;
constexpr DWORD kDefaultTimeout = 0;  // the system default
// Instances whose request is arriving, waited for together with the stop and the next connect.
constexpr std::size_t kMaxCollecting = MAXIMUM_WAIT_OBJECTS - 2;

static_assert(kOpenMode == 0x40000003);
static_assert(kPipeMode == 8);

// Writes what the pipe takes at once of `answer` (an answer fits its buffer) and closes the
// instance without disconnecting it: unlike a disconnect, closing keeps what was written for the
// controller to read, and it needs no wait for the controller.
void AnswerAndClose(UniqueHandle pipe, std::string_view answer) {
  const UniqueHandle written(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!written) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = written.get();
  if (!WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), nullptr,
                 &overlapped) &&
      GetLastError() == ERROR_IO_PENDING) {
    DWORD moved = 0;
    CancelIoEx(pipe.get(), &overlapped);
    GetOverlappedResult(pipe.get(), &overlapped, &moved, TRUE);  // the cancellation lands at once
  }
}

}  // namespace

PipeIntake::PipeIntake(HANDLE stop_event, HANDLE listening, SECURITY_ATTRIBUTES& attributes,
                       HANDLE connect_event, ExchangeLimits limits, PipeQueue& queue)
    : stop_event_(stop_event),
      listening_(listening),
      attributes_(attributes),
      connect_event_(connect_event),
      limits_(limits),
      queue_(queue),
      pipe_name_(proto::kPipePath) {}

PipeIntake::~PipeIntake() {
  CancelConnect();
  while (!collecting_.empty()) Drop(collecting_.begin());
}

void PipeIntake::CancelConnect() {
  if (connect_ == Connect::kPending) {
    // The kernel owns the OVERLAPPED until the cancelled connect has completed.
    DWORD ignored = 0;
    CancelIoEx(waiting_.get(), &connect_overlapped_);
    GetOverlappedResult(waiting_.get(), &connect_overlapped_, &ignored, TRUE);
  }
  connect_ = Connect::kNone;
}

bool PipeIntake::StopRequested() {
  return WaitForSingleObject(stop_event_, 0) != WAIT_TIMEOUT;
}

UniqueHandle PipeIntake::NewInstance(DWORD first_flag) {
  return UniqueHandle(CreateNamedPipeW(pipe_name_.c_str(), kOpenMode | first_flag, kPipeMode,
                                       kMaxInstances, kBufferSize, kBufferSize, kDefaultTimeout,
                                       &attributes_));
}

core::InstanceResult PipeIntake::CreateInstance() {
  // FILE_FLAG_FIRST_PIPE_INSTANCE fails (access denied) while any other process holds the name;
  // every other failure is worth another try as well.
  waiting_ = NewInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
  return waiting_ ? core::InstanceResult::kCreated : core::InstanceResult::kNotCreated;
}

void PipeIntake::Listening() {
  SetEvent(listening_);
}

bool PipeIntake::WaitForStop(std::chrono::milliseconds delay) {
  return WaitForSingleObject(stop_event_, static_cast<DWORD>(delay.count())) == WAIT_OBJECT_0;
}

bool PipeIntake::AwaitController() {
  ResetEvent(connect_event_);
  connect_overlapped_ = {};
  connect_overlapped_.hEvent = connect_event_;
  const BOOL connected = ConnectNamedPipe(waiting_.get(), &connect_overlapped_);
  const DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
  if (error == ERROR_IO_PENDING) {
    connect_ = Connect::kPending;
    return true;
  }
  if (error != ERROR_PIPE_CONNECTED) return false;
  connect_ = Connect::kDone;
  SetEvent(connect_event_);  // connected before the call: taken in the loop like any other
  return true;
}

void PipeIntake::ServeInstance() {
  for (;;) {
    if (!waiting_) return;  // no next instance could be made: the listener tries again
    if (connect_ == Connect::kNone && !AwaitController()) {
      // The instance is of no use (a controller that came and went): a next one replaces it,
      // made while this one still holds the name.
      UniqueHandle failed = std::move(waiting_);
      waiting_ = NewInstance(0);
      DisconnectNamedPipe(failed.get());
      continue;
    }

    std::vector<HANDLE> waits{stop_event_, connect_event_};
    for (Collecting& entry : collecting_) {
      if (entry.reading) waits.push_back(entry.read_event.get());
    }
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                              WaitMilliseconds());
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
      CancelConnect();
      return;  // the listener tests the stop (and, after a failed wait, begins again)
    }

    if (WaitForSingleObject(connect_event_, 0) == WAIT_OBJECT_0) {
      DWORD ignored = 0;
      const bool connected =
          connect_ == Connect::kDone ||
          GetOverlappedResult(waiting_.get(), &connect_overlapped_, &ignored, FALSE) != FALSE;
      connect_ = Connect::kNone;
      // The next instance is made while this one still holds the name.
      UniqueHandle arrived = std::move(waiting_);
      waiting_ = NewInstance(0);
      if (connected) {
        Connected(std::move(arrived));
      } else {
        DisconnectNamedPipe(arrived.get());
      }
    }
    // Every completed read, not only the one that woke the wait: a stream of arrivals must not
    // keep the requests already under way from being read.
    for (auto entry = collecting_.begin(); entry != collecting_.end();) {
      const auto next = std::next(entry);
      if (entry->reading && HasOverlappedIoCompleted(&entry->overlapped)) ContinueReading(entry);
      entry = next;
    }
    DropOverdue();
  }
}

void PipeIntake::Connected(UniqueHandle instance) {
  PipeConnection connection(std::move(instance), GetTickCount64());
  if (!connection.caller.IsCallerAccepted()) {
    AnswerAndClose(std::move(connection.pipe), core::RefusalAnswer(proto::body::kAccessDenied));
    return;
  }
  const std::optional<PipeClientAccount> client = ReadPipeClientAccount(connection.pipe.get());
  // A client whose process cannot be read shares one account with every other such client.
  const std::string account = client ? client->user : std::string();
  const std::size_t share = client && client->administrator ? core::kConnectionsPerAdministrator
                                                            : core::kConnectionsPerAccount;
  const bool room = (queue_.Reserve(account, share) || MakeRoom(account, share));
  if (!room || collecting_.size() >= kMaxCollecting) {
    if (room) queue_.Release(account);
    AnswerAndClose(std::move(connection.pipe),
                   core::RefusalAnswer(proto::body::kTooManyConnections));
    return;
  }
  collecting_.emplace_back(std::move(connection), account);
  const auto entry = std::prev(collecting_.end());
  if (!entry->read_event) return Drop(entry);
  ContinueReading(entry);
}

bool PipeIntake::MakeRoom(const std::string& account, std::size_t share) {
  const auto oldest =
      std::find_if(collecting_.begin(), collecting_.end(),
                   [&](const Collecting& entry) { return entry.account == account; });
  if (oldest == collecting_.end()) return false;
  Drop(oldest);
  return queue_.Reserve(account, share);
}

void PipeIntake::ContinueReading(CollectingList::iterator entry) {
  Collecting& c = *entry;
  std::vector<uint8_t>& request = c.connection.request;
  const HANDLE pipe = c.connection.pipe.get();
  try {
    for (;;) {
      if (c.reading) {
        if (!HasOverlappedIoCompleted(&c.overlapped)) return;  // more comes later
        c.reading = false;
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe, &c.overlapped, &moved, FALSE) || moved == 0) {
          return Drop(entry);  // the controller left before its request was whole
        }
        c.filled += moved;
      }
      std::size_t wanted = proto::kRequestHeaderSize;
      if (c.filled >= proto::kRequestHeaderSize) {
        proto::RequestHeaderBytes header{};
        std::copy_n(request.begin(), header.size(), header.begin());
        wanted = core::RequestLength(proto::DecodeRequestHeader(header));
      }
      if (c.filled == wanted) break;
      request.resize(wanted);
      ResetEvent(c.read_event.get());
      c.overlapped = {};
      c.overlapped.hEvent = c.read_event.get();
      // Completed at once or not, the result is taken from the OVERLAPPED above.
      if (!ReadFile(pipe, request.data() + c.filled, static_cast<DWORD>(wanted - c.filled), nullptr,
                    &c.overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        return Drop(entry);
      }
      c.reading = true;
    }
  } catch (const std::bad_alloc&) {
    return Drop(entry);
  }
  request.resize(c.filled);
  const std::string account = c.account;
  queue_.Push(account, std::move(c.connection));
  collecting_.erase(entry);
}

void PipeIntake::Drop(CollectingList::iterator entry) {
  const HANDLE pipe = entry->connection.pipe.get();
  if (entry->reading) {
    // The kernel owns the OVERLAPPED and the buffer until the cancelled read has completed.
    DWORD ignored = 0;
    CancelIoEx(pipe, &entry->overlapped);
    GetOverlappedResult(pipe, &entry->overlapped, &ignored, TRUE);
  }
  DisconnectNamedPipe(pipe);  // unanswered: the controller learns at once
  queue_.Release(entry->account);
  collecting_.erase(entry);
}

void PipeIntake::DropOverdue() {
  const ULONGLONG now = GetTickCount64();
  const auto limit = static_cast<ULONGLONG>(limits_.receive.count());
  while (!collecting_.empty() && collecting_.front().connection.accepted_at + limit <= now) {
    Drop(collecting_.begin());
  }
}

DWORD PipeIntake::WaitMilliseconds() const {
  if (collecting_.empty()) return INFINITE;
  const ULONGLONG until =
      collecting_.front().connection.accepted_at + static_cast<ULONGLONG>(limits_.receive.count());
  const ULONGLONG now = GetTickCount64();
  return until <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(until - now, INFINITE - 1));
}

}  // namespace quorvane::windows_host
