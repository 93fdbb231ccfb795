#include "wireguard_go.h"

#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "component_launch.h"
#include "errno_mapping.h"
#include "platform/win_error.h"
#include "platform/wireguard_module.h"
#include "rtnetlink.h"
#include "uapi_codec.h"

namespace quorvane::linux_seam {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 5s;
constexpr auto kStopLimit = 2s;
constexpr int kSetAnswerLimitMs = 5000;
// A read of the figures answers a control request: it must never hold one up for long.
constexpr int kGetAnswerLimitMs = 1000;

// Where the component serves its control socket, for every network namespace alike.
constexpr const char* kComponentSocketDirectory = "/var/run/wireguard";

// A connection to a Unix socket path, or -1 with errno set.
int ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindWireGuardGo(const std::string& service_directory) {
  for (const std::string& candidate :
       {service_directory + "/wireguard-go", std::string("/usr/bin/wireguard-go")}) {
    if (IsExecutable(candidate)) return candidate;
  }
  return std::nullopt;
}

uint32_t WireGuardGoTunnel::Start(const std::string& program, const std::string& name,
                                  std::unique_ptr<WireGuardGoTunnel>& tunnel) {
  if (if_nametoindex(name.c_str()) != 0) return platform::kErrorAlreadyExists;
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return WindowsErrorFromErrno(errno);

  // The component's socket directory is shared by every network namespace. A socket of this
  // name that accepts connections while this namespace has no such interface belongs to a
  // component in another namespace (another service): it is refused, never taken over or
  // removed. One that nobody serves any more the component replaces itself.
  const std::string socket_path = std::string(kComponentSocketDirectory) + "/" + name + ".sock";
  if (const int live = ConnectUnix(socket_path); live >= 0) {
    close(live);
    return platform::kErrorAlreadyExists;
  }

  LaunchedComponent launched;
  if (LaunchComponent({program, "-f", name}, ComponentEnvironment(), launched) != 0) {
    return platform::kErrorGenFailure;  // the component could not be started
  }
  const pid_t child = launched.pid;

  tunnel.reset(new WireGuardGoTunnel(child, name, socket_path));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      tunnel->child_ = -1;
      tunnel.reset();
      return platform::kErrorGenFailure;  // the component refused to start
    }
    // The socket file appears before the component accepts on it: only a connection that
    // succeeds says it is ready for the configuration, and only one to this child says it is
    // this child's socket.
    const uint32_t index = if_nametoindex(name.c_str());
    if (index != 0 && tunnel->ServedByChild()) {
      tunnel->interface_index_ = index;
      return 0;
    }
    std::this_thread::sleep_for(10ms);
  }
  tunnel.reset();
  return platform::kErrorTimeout;
}

WireGuardGoTunnel::~WireGuardGoTunnel() {
  if (exit_watch_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(exit_watch_stop_fd_, &one, sizeof one);
    exit_watch_.join();
  }
  if (exit_watch_stop_fd_ >= 0) close(exit_watch_stop_fd_);
  if (child_ > 0) {
    kill(child_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // A component that was killed leaves its interface and socket behind. The socket file goes only
  // while it is still the one this child served: another namespace's component may have made
  // one of the same name since.
  if (const uint32_t index = if_nametoindex(name_.c_str()); index != 0)
    rtnetlink::DeleteLink(index);
  struct stat info {};
  if (socket_inode_ != 0 && lstat(SocketPath().c_str(), &info) == 0 &&
      info.st_ino == socket_inode_ && info.st_dev == socket_device_) {
    unlink(SocketPath().c_str());
  }
}

uint32_t WireGuardGoTunnel::WatchExit(std::function<void()> on_exit) {
  if (child_ <= 0 || exit_watch_.joinable()) return platform::kErrorInvalidParameter;
  const int process = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
  if (process < 0) return WindowsErrorFromErrno(errno);
  exit_watch_stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (exit_watch_stop_fd_ < 0) {
    const int error = errno;
    close(process);
    return WindowsErrorFromErrno(error);
  }
  try {
    exit_watch_ = std::thread([process, stop = exit_watch_stop_fd_, on_exit = std::move(on_exit)] {
      // The child is reaped only by the destructor, so the descriptor's process stays this one.
      pollfd waits[2] = {{process, POLLIN, 0}, {stop, POLLIN, 0}};
      int ready = 0;
      do {
        ready = poll(waits, 2, -1);
      } while (ready < 0 && errno == EINTR);
      const bool exited = ready > 0 && waits[0].revents != 0 && waits[1].revents == 0;
      close(process);
      if (exited) on_exit();
    });
  } catch (const std::system_error&) {
    close(process);
    return platform::kErrorNotEnoughMemory;
  }
  return 0;
}

bool WireGuardGoTunnel::ServedByChild() {
  struct stat before {};
  if (lstat(SocketPath().c_str(), &before) != 0 || !S_ISSOCK(before.st_mode)) return false;
  const int fd = ConnectUnix(SocketPath());
  if (fd < 0) return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool ours =
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid == child_;
  close(fd);
  if (ours) {
    socket_inode_ = before.st_ino;
    socket_device_ = before.st_dev;
  }
  return ours;
}

uint32_t WireGuardGoTunnel::Exchange(std::string_view request, core::SecretText& answer,
                                     int limit_ms) const {
  answer.Clear();
  const int fd = ConnectUnix(SocketPath());
  if (fd < 0) return WindowsErrorFromErrno(errno);
  uint32_t result = 0;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    result = WindowsErrorFromErrno(errno);
  } else {
    // The answer ends with a blank line; the whole exchange has one deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    char buffer[512];
    while (answer.view().find("\n\n") == std::string_view::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        result = platform::kErrorTimeout;
        break;
      }
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        result = platform::kErrorInvalidData;
        break;
      }
      answer.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    core::WipeMemory(buffer, sizeof buffer);
  }
  close(fd);
  return result;
}

uint32_t WireGuardGoTunnel::Configure(std::span<const uint8_t> configuration) {
  core::SecretText request;
  if (!UapiSetRequest(configuration, request)) return platform::kErrorInvalidParameter;
  core::SecretText answer;
  const uint32_t result = Exchange(request.view(), answer, kSetAnswerLimitMs);
  if (result != 0) return result;
  const auto error_number = UapiErrno(answer.view());
  if (!error_number || *error_number > INT32_MAX) return platform::kErrorInvalidData;
  return *error_number == 0 ? 0 : WindowsErrorFromErrno(static_cast<int>(*error_number));
}

uint32_t WireGuardGoTunnel::ReadConfiguration(std::vector<uint8_t>& configuration) const {
  // A "get" answer names the private key too.
  core::SecretText answer;
  const uint32_t result = Exchange("get=1\n\n", answer, kGetAnswerLimitMs);
  if (result != 0) return result;
  auto parsed = UapiGetConfiguration(answer.view());
  if (!parsed) return platform::kErrorInvalidData;
  configuration = std::move(*parsed);
  return 0;
}

}  // namespace quorvane::linux_seam
