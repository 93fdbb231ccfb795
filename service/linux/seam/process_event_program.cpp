/*
 * Attaches the embedded eBPF object to the kernel and turns the records from its ring buffer into
 * ProcEvent values. Open loads the object, tells it this network namespace, attaches its programs
 * and creates the ring buffer reader last, so is_open, which looks at events_ alone, is true only
 * for a complete setup. Drain lends its callback to the reader through on_event_, then compares
 * the kernel's running count of lost events with lost_seen_.
 */
#include "process_event_program.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quorvane::linux_seam {

// The program as the build made it (process_events_object.cpp, generated).
extern const unsigned char kProcessEventsObject[];
extern const std::size_t kProcessEventsObjectSize;

namespace {

// The inode the kernel gives the initial process id namespace (PROC_PID_INIT_INO).
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCU;

// Laid out as the program's struct process_event.
struct RawEvent {
  // Records are copied into this byte for byte, so order and widths must stay: four 32-bit fields,
  // 16 bytes, no padding.
  uint32_t kind = 0;
  uint32_t process_id = 0;
  uint32_t parent_process_id = 0;
  uint32_t reserved = 0;
};

bool InInitialPidNamespace() {
  struct stat own {};
  return stat("/proc/self/ns/pid", &own) == 0 && own.st_ino == kInitialPidNamespace;
}

// 0 means the namespace could not be read; Open takes it as a failure.
uint32_t OwnNetworkNamespace() {
  struct stat own {};
  return stat("/proc/self/ns/net", &own) == 0 ? static_cast<uint32_t>(own.st_ino) : 0;
}

int Silent(libbpf_print_level, const char*, va_list) {
  return 0;
}

}  // namespace

ProcessEventProgram::~ProcessEventProgram() {
  Close();
}

bool ProcessEventProgram::Open() {
  Close();
  if (!InInitialPidNamespace()) return false;
  libbpf_set_print(Silent);
  object_ = bpf_object__open_mem(kProcessEventsObject, kProcessEventsObjectSize, nullptr);
  if (object_ == nullptr || bpf_object__load(object_) != 0) {
    Close();
    return false;
  }
  const uint32_t zero = 0;
  // Stored before the programs are attached, so that none of them runs without knowing this
  // namespace.
  const uint32_t own = OwnNetworkNamespace();
  const int namespace_fd = bpf_object__find_map_fd_by_name(object_, "own_network_namespace");
  if (own == 0 || namespace_fd < 0 ||
      bpf_map_update_elem(namespace_fd, &zero, &own, BPF_ANY) != 0) {
    Close();
    return false;
  }
  std::size_t attached = 0;
  bpf_program* program = nullptr;
  bpf_object__for_each_program(program, object_) {
    // links_ has four places, and the loop must not write past them; fewer than four programs fail
    // the check further down.
    if (attached == std::size(links_)) break;
    links_[attached] = bpf_program__attach(program);
    if (links_[attached] == nullptr) {
      Close();
      return false;
    }
    ++attached;
  }
  lost_fd_ = bpf_object__find_map_fd_by_name(object_, "lost_events");
  events_ = ring_buffer__new(
      bpf_object__find_map_fd_by_name(object_, "process_events"),
      [](void* context, void* data, size_t size) {
        auto& self = *static_cast<ProcessEventProgram*>(context);
        // Returning 0 lets the reader go on to the next record; a negative value would stop it.
        if (size < sizeof(RawEvent) || self.on_event_ == nullptr) return 0;
        RawEvent raw;
        std::memcpy(&raw, data, sizeof raw);
        ProcEvent event{ProcEvent::Kind::kFork, static_cast<pid_t>(raw.process_id),
                        static_cast<pid_t>(raw.parent_process_id)};
        switch (raw.kind) {
          case 1:
            break;
          case 2:
            event.kind = ProcEvent::Kind::kExec;
            break;
          case 3:
            event.kind = ProcEvent::Kind::kComm;
            break;
          case 4:
            event.kind = ProcEvent::Kind::kExit;
            break;
          default:
            return 0;
        }
        (*self.on_event_)(event);
        return 0;
      },
      this, nullptr);
  if (events_ == nullptr || lost_fd_ < 0 || attached != std::size(links_)) {
    Close();
    return false;
  }
  return true;
}

// Works on a half-built object too, since each pointer is checked and then cleared. lost_fd_
// belongs to object_, which closes it, so here it is only forgotten.
void ProcessEventProgram::Close() {
  if (events_ != nullptr) ring_buffer__free(events_);
  events_ = nullptr;
  for (bpf_link*& link : links_) {
    if (link != nullptr) bpf_link__destroy(link);
    link = nullptr;
  }
  if (object_ != nullptr) bpf_object__close(object_);
  object_ = nullptr;
  lost_fd_ = -1;
  lost_seen_ = 0;
}

ProcessEventSource::Drained ProcessEventProgram::Drain(
    const std::function<void(const ProcEvent&)>& on_event) {
  if (events_ == nullptr) return Drained::kFailed;
  on_event_ = &on_event;
  const int consumed = ring_buffer__consume(events_);
  on_event_ = nullptr;
  if (consumed < 0) return Drained::kFailed;
  const uint32_t zero = 0;
  uint64_t lost = 0;
  if (bpf_map_lookup_elem(lost_fd_, &zero, &lost) != 0) return Drained::kFailed;
  // With 3 seen and 5 read now, this call returns kLost and stores 5; the next call that reads 5
  // returns kAll.
  if (lost == lost_seen_) return Drained::kAll;
  lost_seen_ = lost;
  return Drained::kLost;
}

}  // namespace quorvane::linux_seam
