#include "socket_flows.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/route_request.h"

namespace quorvane::linux_seam {
namespace {

// A negative number stands for a failed call and is not closed; the heap int is freed either way.
// Own never yields a null pointer, so callers test the number, not the pointer.
struct DescriptorCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) close(*fd);
    delete fd;
  }
};
using Descriptor = std::unique_ptr<int, DescriptorCloser>;
Descriptor Own(int fd) {
  return Descriptor(new int(fd));
}

bool IsPublic(uint32_t address) {
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return core::IsRoutableDestination(bytes);
}

// A TCP connection to a public address: it cannot follow its socket into the tunnel.
bool IsPublicConnection(const DiagnosedSocket& socket) {
  return socket.protocol == IPPROTO_TCP && IsConnectedState(socket.state) &&
         socket.flow.remote_address != 0 && IsPublic(socket.flow.remote_address);
}

enum class Outcome { kUntouched, kMarked, kReset };

// Remarks, or resets, one socket the process holds as `target_fd`.
Outcome RemarkSocket(int process_fd, int target_fd, uint32_t from, uint32_t to, SocketFlow& flow) {
  const Descriptor socket_fd =
      Own(static_cast<int>(syscall(SYS_pidfd_getfd, process_fd, target_fd, 0)));
  if (*socket_fd < 0) return Outcome::kUntouched;
  DiagnosedSocket socket;
  // A socket that speaks IPv6 only never takes the tunnel; a mark of the process's own, or one
  // given where the socket was born, stays.
  if (!DiagnoseDescriptor(*socket_fd, socket) || socket.mark != from) return Outcome::kUntouched;
  if (IsPublicConnection(socket)) {
    return ResetSocket(socket) == 0 ? Outcome::kReset : Outcome::kUntouched;
  }
  flow = socket.flow;
  return setsockopt(*socket_fd, SOL_SOCKET, SO_MARK, &to, sizeof to) == 0 ? Outcome::kMarked
                                                                          : Outcome::kUntouched;
}

bool Carries(const DiagnosedSocket& socket, uint32_t mark, uint64_t cgroup_id) {
  return socket.speaks_ipv4 &&
         (socket.mark == mark || (cgroup_id != 0 && socket.cgroup_id == cgroup_id));
}

}  // namespace

int RemarkProcessSockets(pid_t pid, uint32_t from, uint32_t to, SocketsMarked& done,
                         std::vector<SocketFlow>* remarked) {
  const Descriptor process_fd = Own(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (*process_fd < 0) return errno;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(directory.c_str()), closedir);
  if (!entries) return errno;
  constexpr std::string_view kSocketLink = "socket:[";
  while (const dirent* entry = readdir(entries.get())) {
    char* end = nullptr;
    const long target_fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || target_fd < 0 || target_fd > INT_MAX) continue;
    std::array<char, 64> link{};
    const std::string path = directory + "/" + entry->d_name;
    const ssize_t length = readlink(path.c_str(), link.data(), link.size() - 1);
    if (length <= 0 ||
        !std::string_view(link.data(), static_cast<std::size_t>(length)).starts_with(kSocketLink)) {
      continue;
    }
    SocketFlow flow;
    switch (RemarkSocket(*process_fd, static_cast<int>(target_fd), from, to, flow)) {
      case Outcome::kMarked:
        ++done.marked;
        if (remarked != nullptr) remarked->push_back(flow);
        break;
      case Outcome::kReset:
        ++done.reset;
        break;
      case Outcome::kUntouched:
        break;
    }
  }
  return 0;
}

int ListCarriedSockets(uint32_t mark, uint64_t cgroup_id, std::vector<SocketFlow>& carried) {
  return ListSockets([&](const DiagnosedSocket& socket) {
    if (Carries(socket, mark, cgroup_id)) carried.push_back(socket.flow);
  });
}

int ResetCarriedConnections(uint32_t mark, uint64_t cgroup_id, int& reset) {
  reset = 0;
  std::vector<DiagnosedSocket> connections;
  const int error = ListSockets([&](const DiagnosedSocket& socket) {
    if (Carries(socket, mark, cgroup_id) && IsPublicConnection(socket)) {
      connections.push_back(socket);
    }
  });
  for (const DiagnosedSocket& connection : connections) {
    // One that closed meanwhile is no error.
    if (ResetSocket(connection) == 0) ++reset;
  }
  return error;
}

}  // namespace quorvane::linux_seam
