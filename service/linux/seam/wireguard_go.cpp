#include "wireguard_go.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "errno_mapping.h"
#include "platform/win_error.h"
#include "platform/wireguard_module.h"
#include "rtnetlink.h"

namespace quorvane::linux_seam {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 5s;
constexpr auto kStopLimit = 2s;

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string Hex(const std::array<uint8_t, 32>& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : key) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::optional<std::string> EndpointText(const platform::SocketAddress& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  const unsigned port = (endpoint.port[0] << 8) | endpoint.port[1];
  std::string endpoint_text;
  if (endpoint.family == platform::kAfInet) {
    inet_ntop(AF_INET, endpoint.ipv4_address().data(), text, sizeof text);
    endpoint_text.append(text);
  } else if (endpoint.family == platform::kAfInet6) {
    inet_ntop(AF_INET6, endpoint.ipv6_address().data(), text, sizeof text);
    endpoint_text.append("[").append(text).append("]");
  } else {
    return std::nullopt;
  }
  return endpoint_text.append(":").append(std::to_string(port));
}

std::optional<std::string> PrefixText(const platform::IpPrefix& prefix) {
  char text[INET6_ADDRSTRLEN] = {};
  if (prefix.family == platform::kAfInet && prefix.prefix_length <= 32) {
    inet_ntop(AF_INET, prefix.address.data(), text, sizeof text);
  } else if (prefix.family == platform::kAfInet6 && prefix.prefix_length <= 128) {
    inet_ntop(AF_INET6, prefix.address.data(), text, sizeof text);
  } else {
    return std::nullopt;
  }
  return std::string(text) + "/" + std::to_string(prefix.prefix_length);
}

// Copies a record out of the buffer (which need not be aligned for it).
template <typename Record>
bool Take(std::span<const uint8_t>& rest, Record& record) {
  if (rest.size() < sizeof(Record)) return false;
  std::memcpy(&record, rest.data(), sizeof(Record));
  rest = rest.subspan(sizeof(Record));
  return true;
}

void WipeString(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::optional<std::string> FindWireGuardGo(const std::string& service_directory) {
  for (const std::string& candidate :
       {service_directory + "/wireguard-go", std::string("/usr/bin/wireguard-go")}) {
    if (IsExecutable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> UapiSetRequest(std::span<const uint8_t> configuration) {
  platform::WireGuardInterface interface_record;
  if (!Take(configuration, interface_record)) return std::nullopt;

  constexpr uint32_t kInterfaceHasListenPort = 1u << 2;
  std::string request = "set=1\n";
  if (interface_record.flags & platform::kWireGuardInterfaceHasPrivateKey) {
    request += "private_key=" + Hex(interface_record.private_key) + "\n";
  }
  if (interface_record.flags & kInterfaceHasListenPort) {
    request += "listen_port=" + std::to_string(interface_record.listen_port) + "\n";
  }
  if (interface_record.flags & platform::kWireGuardInterfaceReplacePeers)
    request += "replace_peers=true\n";
  explicit_bzero(interface_record.private_key.data(), interface_record.private_key.size());

  for (uint32_t p = 0; p < interface_record.peers_count; ++p) {
    platform::WireGuardPeer peer;
    if (!Take(configuration, peer) || !(peer.flags & platform::kWireGuardPeerHasPublicKey)) {
      WipeString(request);
      return std::nullopt;
    }
    request += "public_key=" + Hex(peer.public_key) + "\n";
    if (peer.flags & platform::kWireGuardPeerHasEndpoint) {
      const auto endpoint = EndpointText(peer.endpoint);
      if (!endpoint) {
        WipeString(request);
        return std::nullopt;
      }
      request += "endpoint=" + *endpoint + "\n";
    }
    if (peer.flags & platform::kWireGuardPeerHasPersistentKeepalive) {
      request +=
          "persistent_keepalive_interval=" + std::to_string(peer.persistent_keepalive) + "\n";
    }
    if (peer.flags & platform::kWireGuardPeerReplaceAllowedIps)
      request += "replace_allowed_ips=true\n";
    for (uint32_t a = 0; a < peer.allowed_ips_count; ++a) {
      platform::IpPrefix prefix;
      const auto text = Take(configuration, prefix) ? PrefixText(prefix) : std::nullopt;
      if (!text) {
        WipeString(request);
        return std::nullopt;
      }
      request += "allowed_ip=" + *text + "\n";
    }
  }
  request += "\n";
  return request;
}

uint32_t WireGuardGoTunnel::Start(const std::string& program, const std::string& name,
                                  std::unique_ptr<WireGuardGoTunnel>& tunnel) {
  if (if_nametoindex(name.c_str()) != 0) return platform::kErrorAlreadyExists;
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return WindowsErrorFromErrno(errno);

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-f"),
                             const_cast<char*>(name.c_str()), nullptr};
  char foreground[] = "WG_PROCESS_FOREGROUND=1";
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* envp[] = {foreground, path, nullptr};
  const pid_t parent = getpid();

  const pid_t child = fork();
  if (child < 0) return WindowsErrorFromErrno(errno);
  if (child == 0) {
    // The component ends with the service, whatever way the service ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);  // the component's log goes nowhere
      dup2(null_fd, STDERR_FILENO);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp);
    _exit(127);
  }

  tunnel.reset(new WireGuardGoTunnel(child, name));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      tunnel->child_ = -1;
      tunnel.reset();
      return platform::kErrorGenFailure;  // the component refused to start
    }
    struct stat info {};
    const uint32_t index = if_nametoindex(name.c_str());
    if (index != 0 && stat(tunnel->SocketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      tunnel->interface_index_ = index;
      return 0;
    }
    std::this_thread::sleep_for(10ms);
  }
  tunnel.reset();
  return platform::kErrorTimeout;
}

WireGuardGoTunnel::~WireGuardGoTunnel() {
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
  // A component that was killed leaves its interface and socket behind.
  if (const uint32_t index = if_nametoindex(name_.c_str()); index != 0)
    rtnetlink::DeleteLink(index);
  unlink(SocketPath().c_str());
}

std::string WireGuardGoTunnel::SocketPath() const {
  return "/var/run/wireguard/" + name_ + ".sock";
}

uint32_t WireGuardGoTunnel::Configure(std::span<const uint8_t> configuration) {
  auto request = UapiSetRequest(configuration);
  if (!request) return platform::kErrorInvalidParameter;

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
  uint32_t result = 0;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    result = WindowsErrorFromErrno(errno);
  } else if (send(fd, request->data(), request->size(), MSG_NOSIGNAL) !=
             static_cast<ssize_t>(request->size())) {
    result = WindowsErrorFromErrno(errno);
  } else {
    // The answer is "errno=N" and a blank line.
    std::string answer;
    char buffer[256];
    while (answer.find("\n\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    int error_number = -1;
    if (answer.rfind("errno=", 0) == 0) error_number = std::atoi(answer.c_str() + 6);
    result = error_number == 0  ? 0
             : error_number > 0 ? WindowsErrorFromErrno(error_number)
                                : platform::kErrorInvalidData;
  }
  if (fd >= 0) close(fd);
  WipeString(*request);
  return result;
}

}  // namespace quorvane::linux_seam
