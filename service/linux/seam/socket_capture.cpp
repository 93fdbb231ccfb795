/*
 * Loads an eBPF capture program, attaches it to a cgroup and steers it through maps that the
 * program and the service share. Open picks the fullest set of programs the kernel accepts and
 * attaches it; SetRules then fills in whose processes and which names match. Reports come back
 * through a ring buffer, which TakeEvents empties into the caller's callbacks, and Release answers
 * a report about a process on trial. The map descriptors belong to object_, so all of them are
 * valid only between a successful Open and the next Close.
 */
#include "socket_capture.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quorvane::linux_seam {

// The program as the build made it (socket_capture_object.cpp, generated).
extern const unsigned char kSocketCaptureObject[];
extern const std::size_t kSocketCaptureObjectSize;

namespace {

#ifndef SO_NETNS_COOKIE
// Lets the code build with system headers that lack the name. A kernel without the option fails
// the getsockopt call, and Open with it.
constexpr int SO_NETNS_COOKIE = 71;
#endif

// Laid out as the program's struct capture_settings.
struct CaptureSettings {
  // The 64-bit fields come first, so the struct is 32 bytes without padding; a change here needs
  // the same change in the program.
  uint64_t netns_cookie = 0;
  uint64_t group_id = 0;
  uint32_t mark = 0;
  uint32_t any_owner = 0;
  uint32_t owner_uid = 0;
  uint32_t reserved = 0;
};
// Laid out as the program's struct process_stamp and struct capture_event.
struct ProcessStamp {
  uint64_t start_time = 0;
  uint64_t memory = 0;
};
// 40 bytes without padding: 8 for the first two fields, 16 for the stamp, 16 for the rest.
struct CaptureEvent {
  uint32_t kind = 0;
  uint32_t process_id = 0;
  ProcessStamp stamp;
  uint32_t local_address = 0;
  uint32_t remote_address = 0;
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  uint32_t reserved = 0;
};
constexpr uint32_t kEventOnTrial = 1;
constexpr uint32_t kEventSocketClosed = 2;
// Values stored under a name in the command rules: the name is the whole rule, or only the start
// of a longer one.
constexpr uint8_t kRuleWhole = 1;
constexpr uint8_t kRuleFirstBytes = 2;

using CommandName = std::array<char, SocketCapture::kCommandNameBytes + 1>;
using FileName = std::array<char, SocketCapture::kFileNameBytes + 1>;

// The identity the kernel gives this network namespace, as the program reads it for a socket.
int ThisNetworkNamespaceCookie(uint64_t& cookie) {
  // The socket serves only to ask about its namespace; it is neither bound nor connected.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socklen_t length = sizeof cookie;
  // The error is taken before close, which could change errno.
  const int error = getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// libbpf explains its failures on standard error; the service prints nothing.
int Silent(libbpf_print_level, const char*, va_list) {
  return 0;
}

// Empties a hash map whose keys are `Key`.
template <typename Key>
int EmptyMap(int fd) {
  // Asks for the first key each time instead of walking on from one that was just deleted. The
  // loop ends when no key is left. `Key` must be as long as the map's keys, since the kernel
  // writes that many bytes.
  Key next{};
  while (bpf_map_get_next_key(fd, nullptr, next.data()) == 0) {
    if (bpf_map_delete_elem(fd, next.data()) != 0) return errno;
  }
  return 0;
}

}  // namespace

// Returns 0 or an errno value. Starts with Close, so opening again replaces the earlier setup.
int SocketCapture::Open(const std::string& cgroup_root, uint32_t mark, uint64_t group_id) {
  Close();
  libbpf_set_print(Silent);
  CaptureSettings settings;
  settings.mark = mark;
  settings.group_id = group_id;
  if (const int error = ThisNetworkNamespaceCookie(settings.netns_cookie)) return error;

  // The fullest the kernel takes: the process's names, and closed sockets reported.
  int error = ENOENT;
  // Up to four tries in this order: names with release, names alone, thread name with release,
  // thread name alone. Load drops what the try before it left, and if all fail the last error is
  // returned.
  for (const bool names : {true, false}) {
    const char* capture = names ? "capture_by_process_names" : "capture_by_thread_name";
    for (const bool release : {true, false}) {
      error = release ? Load({capture, "report_closed_socket"}) : Load({capture});
      if (error == 0) {
        by_process_names_ = names;
        break;
      }
    }
    if (error == 0) break;
  }
  if (error != 0) return error;
  rules_fd_ = bpf_object__find_map_fd_by_name(object_, "command_rules");
  executable_rules_fd_ = bpf_object__find_map_fd_by_name(object_, "executable_rules");
  settings_fd_ = bpf_object__find_map_fd_by_name(object_, "capture_settings");
  on_trial_fd_ = bpf_object__find_map_fd_by_name(object_, "on_trial");
  released_fd_ = bpf_object__find_map_fd_by_name(object_, "released");
  auto fail = [this](int failure) {
    Close();
    return failure;
  };
  if (rules_fd_ < 0 || executable_rules_fd_ < 0 || settings_fd_ < 0 || on_trial_fd_ < 0 ||
      released_fd_ < 0) {
    return fail(ENOENT);
  }
  // Nobody's processes match until the rules and their owner are set.
  const uint32_t first = 0;
  // Written before the program is attached, so that it does not run without the namespace, mark
  // and group.
  if (bpf_map_update_elem(settings_fd_, &first, &settings, BPF_ANY) != 0) return fail(errno);
  events_ = ring_buffer__new(
      bpf_object__find_map_fd_by_name(object_, "capture_events"),
      [](void* context, void* data, size_t size) {
        auto& capture = *static_cast<SocketCapture*>(context);
        if (size < sizeof(CaptureEvent)) return 0;
        CaptureEvent event;
        std::memcpy(&event, data, sizeof event);
        // The callbacks are set only while TakeEvents runs. Returning 0 in every case lets the
        // reader go on to the next record.
        if (event.kind == kEventSocketClosed && capture.on_closed_ != nullptr) {
          SocketFlow flow;
          flow.protocol = IPPROTO_UDP;
          flow.local_address = event.local_address;
          flow.local_port = event.local_port;
          flow.remote_address = event.remote_address;
          flow.remote_port = event.remote_port;
          (*capture.on_closed_)(flow);
        } else if (event.kind == kEventOnTrial && capture.on_trial_ != nullptr) {
          (*capture.on_trial_)({event.process_id, event.stamp.start_time, event.stamp.memory});
        }
        return 0;
      },
      this, nullptr);
  if (events_ == nullptr) return fail(errno != 0 ? errno : ENOMEM);

  const int root_fd = open(cgroup_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return fail(errno);
  // The object lists this program even where Load left it out, so finding it is not enough:
  // bpf_program__autoload below tells whether it was chosen.
  bpf_program* release = Program("report_closed_socket");
  link_ = bpf_program__attach_cgroup(
      Program(by_process_names_ ? "capture_by_process_names" : "capture_by_thread_name"), root_fd);
  // Kept now, because the second attachment and close can both overwrite errno.
  const int attach_error = errno;
  // A kernel that takes the release program but will not run it still captures.
  if (link_ != nullptr && release != nullptr && bpf_program__autoload(release)) {
    release_link_ = bpf_program__attach_cgroup(release, root_fd);
  }
  close(root_fd);  // the links hold the cgroup
  if (link_ == nullptr) return fail(attach_error != 0 ? attach_error : EINVAL);
  return 0;
}

// Loads only the named programs. The others are switched off first, so the kernel does not check
// them and cannot reject the object because of them.
int SocketCapture::Load(std::initializer_list<const char*> programs) {
  Close();
  object_ = bpf_object__open_mem(kSocketCaptureObject, kSocketCaptureObjectSize, nullptr);
  if (object_ == nullptr) return errno != 0 ? errno : EINVAL;
  std::size_t found = 0;
  bpf_program* program = nullptr;
  bpf_object__for_each_program(program, object_) {
    bool wanted = false;
    for (const char* name : programs) wanted |= std::strcmp(bpf_program__name(program), name) == 0;
    bpf_program__set_autoload(program, wanted);
    found += wanted ? 1 : 0;
  }
  // If two names are asked for and one is found, this gives ENOENT without trying to load.
  // bpf_object__load returns a negative errno, hence the minus.
  const int error = found != programs.size() ? ENOENT : -bpf_object__load(object_);
  if (error != 0) Close();
  return error;
}

bpf_program* SocketCapture::Program(const char* name) const {
  return object_ != nullptr ? bpf_object__find_program_by_name(object_, name) : nullptr;
}

// Needs a successful Open, else EBADF. Replaces all earlier rules; without an `owner_uid` the
// processes of every user match.
int SocketCapture::SetRules(std::span<const std::string> rules, std::optional<uint32_t> owner_uid) {
  if (rules_fd_ < 0 || settings_fd_ < 0) return EBADF;
  const uint32_t first = 0;
  CaptureSettings settings;
  // Read back first, so that the namespace, mark and group that Open stored survive the update.
  if (bpf_map_lookup_elem(settings_fd_, &first, &settings) != 0) return errno;
  settings.any_owner = owner_uid ? 0 : 1;
  settings.owner_uid = owner_uid.value_or(0);
  if (bpf_map_update_elem(settings_fd_, &first, &settings, BPF_ANY) != 0) return errno;
  // Empty the maps first: a rule may have gone.
  if (const int error = EmptyMap<CommandName>(rules_fd_)) return error;
  if (const int error = EmptyMap<FileName>(executable_rules_fd_)) return error;
  for (const std::string& rule : rules) {
    if (rule.empty()) continue;
    // A rule too long for a file name key gets no entry here, but still gets one among the command
    // rules below.
    if (rule.size() <= kFileNameBytes) {
      FileName key{};
      std::memcpy(key.data(), rule.data(), rule.size());
      const uint8_t present = 1;
      if (bpf_map_update_elem(executable_rules_fd_, key.data(), &present, BPF_ANY) != 0) {
        return errno;
      }
    }
    // Keys have a fixed length, so the bytes behind the name must be zero for equal names to give
    // equal keys.
    CommandName key{};
    const std::size_t kept = std::min(rule.size(), kCommandNameBytes);
    std::memcpy(key.data(), rule.data(), kept);
    // A rule of exactly kCommandNameBytes bytes is still whole; one byte more and only its
    // beginning is stored, as kRuleFirstBytes.
    const uint8_t kind = rule.size() <= kCommandNameBytes ? kRuleWhole : kRuleFirstBytes;
    uint8_t known = 0;
    // A whole rule wins over another rule's first bytes.
    if (kind == kRuleFirstBytes && bpf_map_lookup_elem(rules_fd_, key.data(), &known) == 0) {
      continue;
    }
    // Overwrites, so a whole rule also replaces first bytes stored before it; the order of `rules`
    // makes no difference.
    if (bpf_map_update_elem(rules_fd_, key.data(), &kind, BPF_ANY) != 0) return errno;
  }
  return 0;
}

// For the caller to wait on before TakeEvents. It belongs to events_, so a value from before a
// Close must not be used after it.
int SocketCapture::event_descriptor() const {
  return events_ != nullptr ? ring_buffer__epoll_fd(events_) : -1;
}

int SocketCapture::TakeEvents(const std::function<void(const SocketFlow&)>& on_closed,
                              const std::function<void(const OnTrial&)>& on_trial) {
  if (events_ == nullptr) return EBADF;
  // The reader's callback was fixed in Open, so the caller's two reach it through these members.
  // They point at the arguments and are cleared before returning.
  on_closed_ = &on_closed;
  on_trial_ = &on_trial;
  const int consumed = ring_buffer__consume(events_);
  on_closed_ = nullptr;
  on_trial_ = nullptr;
  return consumed < 0 ? -consumed : 0;
}

// The stamp goes in with the process id because the kernel reuses ids: the entry says which
// process was meant.
int SocketCapture::Release(const OnTrial& candidate) {
  if (released_fd_ < 0) return EBADF;
  const ProcessStamp stamp{candidate.start_time, candidate.memory};
  if (bpf_map_update_elem(released_fd_, &candidate.process_id, &stamp, BPF_ANY) != 0) return errno;
  // Only after the release is stored, so the process is at no moment missing from both maps. The
  // result is not needed, since the entry may already be gone.
  bpf_map_delete_elem(on_trial_fd_, &candidate.process_id);
  return 0;
}

// Can run at any stage of Open, since each pointer is checked and cleared. Destroying the links
// detaches the programs; closing the object closes the map descriptors, so these are only reset.
void SocketCapture::Close() {
  if (events_ != nullptr) ring_buffer__free(events_);
  events_ = nullptr;
  if (release_link_ != nullptr) bpf_link__destroy(release_link_);
  release_link_ = nullptr;
  if (link_ != nullptr) bpf_link__destroy(link_);
  link_ = nullptr;
  if (object_ != nullptr) bpf_object__close(object_);
  object_ = nullptr;
  rules_fd_ = -1;
  executable_rules_fd_ = -1;
  settings_fd_ = -1;
  on_trial_fd_ = -1;
  released_fd_ = -1;
}

}  // namespace quorvane::linux_seam
