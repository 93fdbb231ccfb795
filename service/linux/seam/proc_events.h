// The kernel's process events (the proc connector): a process was forked, replaced its program,
// renamed itself or ended. Needs root and the initial network namespace; where it cannot be
// had, Open fails and the caller scans /proc instead.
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

class ProcEventStream {
 public:
  enum class Drained { kAll, kLost, kFailed };

  ProcEventStream() = default;
  ~ProcEventStream();
  ProcEventStream(const ProcEventStream&) = delete;
  ProcEventStream& operator=(const ProcEventStream&) = delete;

  // Subscribes to the events; false when they cannot be had here.
  bool Open();
  bool is_open() const { return fd_ >= 0; }
  void Close();

  // Hands every event that arrived since the last call to `on_event`, without waiting. Events
  // about single threads (not whole processes) are left out. kLost: the kernel dropped some
  // (the receive buffer overflowed), so whatever was built from them must be rebuilt.
  Drained Drain(const std::function<void(const ProcEvent&)>& on_event);

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace quorvane::linux_seam
