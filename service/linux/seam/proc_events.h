// The kernel's process events: a process was forked, replaced its program, renamed itself or
// ended. Two sources give them: the proc connector (root and the initial network namespace) and
// an eBPF program on the scheduler's trace points (process_event_program.h: every network
// namespace, the initial process id namespace). Where neither can be had, Open fails and the
// caller scans /proc instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane::linux_seam {

struct ProcEvent {
  enum class Kind { kFork, kExec, kComm, kExit };
  Kind kind;
  pid_t pid;         // the process (thread group) the event is about
  pid_t parent_pid;  // kFork: the process that forked
};

class ProcessEventSource {
 public:
  enum class Drained { kAll, kLost, kFailed };

  virtual ~ProcessEventSource() = default;
  // Subscribes to the events; false when they cannot be had here.
  virtual bool Open() = 0;
  virtual bool is_open() const = 0;
  virtual void Close() = 0;
  // Hands every event that arrived since the last call to `on_event`, without waiting. Events
  // about single threads (not whole processes) are left out. kLost: the kernel dropped some, so
  // whatever was built from them must be rebuilt.
  virtual Drained Drain(const std::function<void(const ProcEvent&)>& on_event) = 0;
};

// The proc connector.
class ProcEventStream final : public ProcessEventSource {
 public:
  ProcEventStream() = default;
  ~ProcEventStream() override;
  ProcEventStream(const ProcEventStream&) = delete;
  ProcEventStream& operator=(const ProcEventStream&) = delete;

  bool Open() override;
  bool is_open() const override { return fd_ >= 0; }
  void Close() override;
  // kLost: the receive buffer overflowed.
  Drained Drain(const std::function<void(const ProcEvent&)>& on_event) override;

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace quorvane::linux_seam
