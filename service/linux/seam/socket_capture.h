// Capture at socket creation: an eBPF program (bpf/socket_capture.bpf.c, built with the tree and
// carried inside the service) attached to the root of the cgroup v2 hierarchy gives every socket
// that a process whose command name is a game rule creates in this network namespace the
// candidate mark, so that the game's flows take the tunnel from their first packet, before the
// watch loop has found the process. The program stays attached exactly as long as this object
// holds it (a link, not a pinned attachment): a killed service leaves nothing behind. Results
// are errno values (0 for success).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct bpf_object;
struct bpf_link;
struct bpf_program;

namespace quorvane::linux_seam {

class SocketCapture {
 public:
  // The kernel's command names hold at most this many bytes; longer rules cannot match there.
  static constexpr std::size_t kCommandNameBytes = 15;

  SocketCapture() = default;
  ~SocketCapture() { Close(); }
  SocketCapture(const SocketCapture&) = delete;
  SocketCapture& operator=(const SocketCapture&) = delete;

  // Loads the program, marking with `mark` and matching no rule yet, and attaches it to the
  // hierarchy whose root is mounted at `cgroup_root`.
  int Open(const std::string& cgroup_root, uint32_t mark);
  // Replaces the rules: lower-cased UTF-8 names, matched for processes of the user `owner_uid`
  // (its real user id), or of any user when it is nullopt. Names longer than kCommandNameBytes
  // are left out (the watch loop finds such a game by its executable's name).
  int SetRules(std::span<const std::string> rules, std::optional<uint32_t> owner_uid);
  void Close();
  bool is_open() const { return link_ != nullptr; }
  // Whether the process's command name is matched (else the creating thread's: a kernel that
  // does not let the hook read the process's).
  bool by_process_name() const { return by_process_name_; }

 private:
  // Opens the object with `program_name` as its only program to load, and loads it.
  int Load(const char* program_name);

  bpf_object* object_ = nullptr;
  bpf_program* program_ = nullptr;
  bpf_link* link_ = nullptr;
  int rules_fd_ = -1;
  int settings_fd_ = -1;
  bool by_process_name_ = false;
};

}  // namespace quorvane::linux_seam
