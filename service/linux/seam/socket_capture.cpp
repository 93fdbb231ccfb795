/*
 * Loads an eBPF program from memory, fills its maps and attaches it to a cgroup. Open calls Load,
 * up to twice with different program names, then finds the two maps, writes the settings and
 * attaches last. SetRules needs the maps that Open found and can be repeated to change what is
 * matched. Close releases the link and the object, and Open and Load both call it first so that
 * they start afresh.
 */
#include "socket_capture.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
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
constexpr int SO_NETNS_COOKIE = 71;
#endif

// Laid out as the program's struct capture_settings.
struct CaptureSettings {
  // The 8-byte field comes first and `reserved` fills the last word, so the 24 bytes contain no
  // padding that would reach the map unset.
  uint64_t netns_cookie = 0;
  uint32_t mark = 0;
  uint32_t any_owner = 0;
  uint32_t owner_uid = 0;
  uint32_t reserved = 0;
};
using CommandName = std::array<char, SocketCapture::kCommandNameBytes + 1>;

// The identity the kernel gives this network namespace, as the program reads it for a socket.
int ThisNetworkNamespaceCookie(uint64_t& cookie) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socklen_t length = sizeof cookie;
  const int error = getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// libbpf explains its failures on standard error; the service prints nothing.
int Silent(libbpf_print_level, const char*, va_list) {
  return 0;
}

}  // namespace

int SocketCapture::Open(const std::string& cgroup_root, uint32_t mark) {
  Close();
  libbpf_set_print(Silent);
  CaptureSettings settings;
  settings.mark = mark;
  if (const int error = ThisNetworkNamespaceCookie(settings.netns_cookie)) return error;

  // Any failure of the first program leads to the second, and only the second's error is reported.
  // Load cleans up after a failure, so the retry starts from nothing.
  by_process_name_ = Load("capture_by_process_name") == 0;
  if (!by_process_name_) {
    if (const int error = Load("capture_by_thread_name")) return error;
  }
  rules_fd_ = bpf_object__find_map_fd_by_name(object_, "capture_rules");
  settings_fd_ = bpf_object__find_map_fd_by_name(object_, "capture_settings");
  auto fail = [this](int error) {
    Close();
    return error;
  };
  if (rules_fd_ < 0 || settings_fd_ < 0) return fail(ENOENT);
  // Nobody's processes match until the rules and their owner are set.
  const uint32_t first = 0;
  if (bpf_map_update_elem(settings_fd_, &first, &settings, BPF_ANY) != 0) return fail(errno);

  const int root_fd = open(cgroup_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return fail(errno);
  link_ = bpf_program__attach_cgroup(program_, root_fd);
  const int attach_error = errno;
  close(root_fd);  // the link holds the cgroup
  if (link_ == nullptr) return fail(attach_error != 0 ? attach_error : EINVAL);
  return 0;
}

int SocketCapture::Load(const char* program_name) {
  Close();
  object_ = bpf_object__open_mem(kSocketCaptureObject, kSocketCaptureObjectSize, nullptr);
  if (object_ == nullptr) return errno != 0 ? errno : EINVAL;
  bpf_program* program = nullptr;
  bpf_object__for_each_program(program, object_) {
    const bool wanted = std::strcmp(bpf_program__name(program), program_name) == 0;
    // The unwanted program is left out of the load, so a kernel that rejects it can still take the
    // other.
    bpf_program__set_autoload(program, wanted);
    if (wanted) program_ = program;
  }
  const int error = program_ == nullptr ? ENOENT : -bpf_object__load(object_);
  if (error != 0) Close();
  return error;
}

int SocketCapture::SetRules(std::span<const std::string> rules, std::optional<uint32_t> owner_uid) {
  if (rules_fd_ < 0 || settings_fd_ < 0) return EBADF;
  const uint32_t first = 0;
  CaptureSettings settings;
  // Read first so that the cookie and mark written by Open survive the update of the owner.
  if (bpf_map_lookup_elem(settings_fd_, &first, &settings) != 0) return errno;
  settings.any_owner = owner_uid ? 0 : 1;
  settings.owner_uid = owner_uid.value_or(0);
  if (bpf_map_update_elem(settings_fd_, &first, &settings, BPF_ANY) != 0) return errno;
  // Empty the map first: a rule may have gone.
  CommandName key{};
  CommandName next{};
  // A null key asks for the first entry; each one found is deleted, so the first is asked for
  // again until the map is empty.
  while (bpf_map_get_next_key(rules_fd_, nullptr, next.data()) == 0) {
    if (bpf_map_delete_elem(rules_fd_, next.data()) != 0) return errno;
  }
  const uint8_t present = 1;
  for (const std::string& rule : rules) {
    if (rule.empty() || rule.size() > kCommandNameBytes) continue;
    // The key covers all 16 bytes, so what a longer earlier name left must go: "vim" after
    // "firefox" would otherwise become "vimefox".
    key.fill(0);
    std::memcpy(key.data(), rule.data(), rule.size());
    if (bpf_map_update_elem(rules_fd_, key.data(), &present, BPF_ANY) != 0) return errno;
  }
  return 0;
}

// Can be repeated, since each handle is cleared once released. The link goes before the object
// whose program it attaches. The map descriptors belong to the object and are closed with it, so
// they are only reset.
void SocketCapture::Close() {
  if (link_ != nullptr) bpf_link__destroy(link_);
  link_ = nullptr;
  if (object_ != nullptr) bpf_object__close(object_);
  object_ = nullptr;
  program_ = nullptr;
  rules_fd_ = -1;
  settings_fd_ = -1;
}

}  // namespace quorvane::linux_seam
