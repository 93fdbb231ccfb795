// The control pipe's front door, on the server thread: one instance always waits for the next
// controller, and a connected controller is judged at once (its logon session), before anything
// is read. A refused one is written its answer without waiting (what the pipe's buffer takes)
// and its instance closed without a disconnect, so the answer stays readable for it and costs
// the serving thread nothing. An accepted one's request is read here as it arrives, every
// connected instance with an overlapped read of its own, and only a whole request is queued for
// the serving thread (fair_connection_queue.h), which answers them one at a time, the accounts
// taking turns: a controller that sends slowly or not at all never holds it, and is dropped
// unanswered once its receive limit has passed since it connected.
//
// One account (the user of the client's process token) holds at most its share of instances; a
// newcomer of an account at its share takes the place of that account's oldest instance whose
// request is incomplete, or is turned away at once with "too_many_connections" when there is
// none. The name stays this service's: the first instance is created as the only one of its
// name, and each next one while the previous is still held.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/control_listener.h"
#include "core/fair_connection_queue.h"
#include "pipe_stream.h"
#include "session_caller_check.h"
#include "win_handle.h"

namespace quorvane::windows_host {

// One connected instance: its caller's verdict and what has arrived of its request.
struct PipeConnection {
  PipeConnection(UniqueHandle instance, ULONGLONG connected_at)
      : pipe(std::move(instance)), caller(pipe.get()), accepted_at(connected_at) {}

  UniqueHandle pipe;
  SessionCallerCheck caller;
  ULONGLONG accepted_at;  // GetTickCount64
  std::vector<uint8_t> request;
};

using PipeQueue = core::FairConnectionQueue<std::string, PipeConnection>;

class PipeIntake final : public core::ListenerHost {
 public:
  // Everything given must outlive this object.
  PipeIntake(HANDLE stop_event, HANDLE listening, SECURITY_ATTRIBUTES& attributes,
             HANDLE connect_event, ExchangeLimits limits, PipeQueue& queue);
  ~PipeIntake() override;
  PipeIntake(const PipeIntake&) = delete;
  PipeIntake& operator=(const PipeIntake&) = delete;

  bool StopRequested() override;
  // The first instance, as the only one of its name.
  core::InstanceResult CreateInstance() override;
  void Listening() override;
  // Takes controllers and reads their requests until the stop, or until no next instance can be
  // made (the listener then makes a first one again, after a pause).
  void ServeInstance() override;
  bool WaitForStop(std::chrono::milliseconds delay) override;

 private:
  // An instance whose request is still arriving. Kept in a list: its OVERLAPPED must not move.
  struct Collecting {
    Collecting(PipeConnection arrived, std::string owner)
        : connection(std::move(arrived)),
          account(std::move(owner)),
          read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    PipeConnection connection;
    std::string account;
    UniqueHandle read_event;
    OVERLAPPED overlapped{};
    bool reading = false;    // an overlapped read is under way
    std::size_t filled = 0;  // bytes of the request read so far
  };
  using CollectingList = std::list<Collecting>;
  enum class Connect { kNone, kPending, kDone };  // on the waiting instance

  UniqueHandle NewInstance(DWORD first_flag);
  // Starts the overlapped connect on the waiting instance: false when it failed.
  bool AwaitController();
  void CancelConnect();
  void Connected(UniqueHandle instance);
  bool MakeRoom(const std::string& account, std::size_t share);
  // Goes on reading `entry`'s request; queues it once whole, drops it when the read failed.
  void ContinueReading(CollectingList::iterator entry);
  void Drop(CollectingList::iterator entry);
  void DropOverdue();
  DWORD WaitMilliseconds() const;

  HANDLE stop_event_;
  HANDLE listening_;
  SECURITY_ATTRIBUTES& attributes_;
  HANDLE connect_event_;
  ExchangeLimits limits_;
  PipeQueue& queue_;
  const std::wstring pipe_name_;
  UniqueHandle waiting_;  // the instance a controller connects to next
  OVERLAPPED connect_overlapped_{};
  Connect connect_ = Connect::kNone;
  // Incomplete requests in the order they connected, which is also the order their limits end.
  CollectingList collecting_;
};

}  // namespace quorvane::windows_host
