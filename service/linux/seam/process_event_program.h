// The kernel's process events from an eBPF program on the scheduler's trace points
// (bpf/process_events.bpf.c, built with the tree and carried inside the service): they work in
// every network namespace, where the proc connector does not, and tell only of this network
// namespace's processes (every end is told). The trace points name processes by their ids in the
// initial process id namespace, so Open fails in any other. The program stays attached exactly as
// long as this object holds it.
#pragma once

#include <cstdint>

#include "proc_events.h"

struct bpf_object;
struct bpf_link;
struct ring_buffer;

namespace quorvane::linux_seam {

class ProcessEventProgram final : public ProcessEventSource {
 public:
  ProcessEventProgram() = default;
  ~ProcessEventProgram() override;
  ProcessEventProgram(const ProcessEventProgram&) = delete;
  ProcessEventProgram& operator=(const ProcessEventProgram&) = delete;

  bool Open() override;
  bool is_open() const override { return events_ != nullptr; }
  void Close() override;
  // kLost: the ring buffer was full for an event.
  Drained Drain(const std::function<void(const ProcEvent&)>& on_event) override;

 private:
  bpf_object* object_ = nullptr;
  bpf_link* links_[4] = {};
  ring_buffer* events_ = nullptr;
  int lost_fd_ = -1;
  uint64_t lost_seen_ = 0;
  const std::function<void(const ProcEvent&)>* on_event_ = nullptr;  // while Drain runs
};

}  // namespace quorvane::linux_seam
