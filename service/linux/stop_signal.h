// A one-way "stop now" flag that poll() can wait on, so every blocking wait of the host ends at
// once when the service is asked to stop.
#pragma once

namespace quorvane::linux_host {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  bool IsRaised() const;
  // Readable once raised.
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quorvane::linux_host
