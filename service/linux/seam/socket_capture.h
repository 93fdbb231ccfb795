// Capture at socket creation: an eBPF program (bpf/socket_capture.bpf.c, built with the tree and
// carried inside the service) attached to the root of the cgroup v2 hierarchy gives every socket
// created in this network namespace by a game the candidate mark: by a process born in the split
// device's group, or one whose executable's file name or command name is a game rule, so that the
// game's flows take the tunnel from their first packet, before the watch loop has found the
// process. A second program on the same root reports the marked UDP sockets that close, and the
// first reports the candidates it marked on trial (a command name that is only the beginning of a
// longer rule), for the service to confirm or release. The programs stay attached exactly as long
// as this object holds them (links, not pinned attachments): a killed service leaves nothing
// behind. Results are errno values (0 for success).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "socket_diag.h"

struct bpf_object;
struct bpf_link;
struct bpf_program;
struct ring_buffer;

namespace quorvane::linux_seam {

class SocketCapture {
 public:
  // The kernel's command names hold at most this many bytes: a longer rule is matched there by
  // its first bytes, on trial.
  static constexpr std::size_t kCommandNameBytes = 15;
  // Rules up to this many bytes are matched by the executable's file name where sockets are born.
  static constexpr std::size_t kFileNameBytes = 127;

  // A process marked on trial: its id and the stamp of its program run, as the program saw it.
  struct OnTrial {
    uint32_t process_id = 0;
    uint64_t start_time = 0;
    uint64_t memory = 0;
  };

  SocketCapture() = default;
  ~SocketCapture() { Close(); }
  SocketCapture(const SocketCapture&) = delete;
  SocketCapture& operator=(const SocketCapture&) = delete;

  // Loads the programs, marking with `mark` every socket born in the cgroup `group_id` and
  // matching no rule yet, and attaches them to the hierarchy whose root is mounted at
  // `cgroup_root`.
  int Open(const std::string& cgroup_root, uint32_t mark, uint64_t group_id);
  // Replaces the rules: lower-cased UTF-8 names, matched for processes of the user `owner_uid`
  // (its real user id), or of any user when it is nullopt.
  int SetRules(std::span<const std::string> rules, std::optional<uint32_t> owner_uid);
  void Close();
  bool is_open() const { return link_ != nullptr; }
  // Whether the process's names are matched (its command name and its executable's); else only
  // the creating thread's command name (a kernel that does not let the hook read the process's).
  bool by_process_names() const { return by_process_names_; }
  // Whether closed sockets are reported.
  bool reports_closed_sockets() const { return release_link_ != nullptr; }

  // A descriptor that turns readable when an event waits; -1 while closed.
  int event_descriptor() const;
  // Hands every event that waits to its receiver, without waiting: the local side of a marked UDP
  // socket that closed, and a process marked on trial.
  int TakeEvents(const std::function<void(const SocketFlow&)>& on_closed,
                 const std::function<void(const OnTrial&)>& on_trial);
  // Leaves a process on trial unmarked from now on (its sockets already marked are the caller's),
  // until it replaces its program.
  int Release(const OnTrial& candidate);

 private:
  // Opens the object with `programs` as the only ones to load, and loads it.
  int Load(std::initializer_list<const char*> programs);
  bpf_program* Program(const char* name) const;

  bpf_object* object_ = nullptr;
  bpf_link* link_ = nullptr;
  bpf_link* release_link_ = nullptr;
  ring_buffer* events_ = nullptr;
  int rules_fd_ = -1;
  int executable_rules_fd_ = -1;
  int settings_fd_ = -1;
  int on_trial_fd_ = -1;
  int released_fd_ = -1;
  bool by_process_names_ = false;
  // Set while TakeEvents runs, for the ring buffer's callback.
  const std::function<void(const SocketFlow&)>* on_closed_ = nullptr;
  const std::function<void(const OnTrial&)>* on_trial_ = nullptr;
};

}  // namespace quorvane::linux_seam
