#include "wireguard_go.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
constexpr int kSetAnswerLimitMs = 5000;
// A read of the figures answers a control request: it must never hold one up for long.
constexpr int kGetAnswerLimitMs = 1000;

// Where the component serves its control socket, for every network namespace alike.
constexpr const char* kComponentSocketDirectory = "/var/run/wireguard";

// Windows FILETIME ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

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

namespace {

std::optional<uint64_t> UnsignedValue(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::array<uint8_t, 32>> KeyValue(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return key;
}

// "a.b.c.d:port" or "[v6]:port" into the Windows layout.
std::optional<platform::SocketAddress> EndpointValue(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = UnsignedValue(text.substr(colon + 1));
  std::string host(text.substr(0, colon));
  if (!port || *port > 65535) return std::nullopt;
  platform::SocketAddress address{};
  address.port = {static_cast<uint8_t>(*port >> 8), static_cast<uint8_t>(*port)};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    address.family = platform::kAfInet6;
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(),
                  address.ipv6_address().data()) != 1) {
      return std::nullopt;
    }
    return address;
  }
  address.family = platform::kAfInet;
  if (inet_pton(AF_INET, host.c_str(), address.ipv4_address().data()) != 1) return std::nullopt;
  return address;
}

std::optional<platform::IpPrefix> PrefixValue(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string address(text.substr(0, slash));
  const auto length = UnsignedValue(text.substr(slash + 1));
  platform::IpPrefix prefix;
  if (inet_pton(AF_INET, address.c_str(), prefix.address.data()) == 1) {
    prefix.family = platform::kAfInet;
    if (!length || *length > 32) return std::nullopt;
  } else if (inet_pton(AF_INET6, address.c_str(), prefix.address.data()) == 1) {
    prefix.family = platform::kAfInet6;
    if (!length || *length > 128) return std::nullopt;
  } else {
    return std::nullopt;
  }
  prefix.prefix_length = static_cast<uint8_t>(*length);
  return prefix;
}

template <typename Record>
void Put(std::vector<uint8_t>& out, const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), bytes, bytes + sizeof(Record));
}

}  // namespace

std::optional<std::vector<uint8_t>> UapiGetConfiguration(std::string_view answer) {
  struct Peer {
    platform::WireGuardPeer record;
    std::vector<platform::IpPrefix> allowed_ips;
    uint64_t handshake_seconds = 0;  // since 1970
    uint64_t handshake_nanoseconds = 0;
  };
  platform::WireGuardInterface interface_record;
  std::vector<Peer> peers;
  std::optional<int64_t> error_number;
  bool blank_line = false;

  while (!answer.empty() && !blank_line) {
    const std::size_t end = answer.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end + 1);
    if (line.empty()) {
      blank_line = true;
      break;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);

    if (key == "errno") {
      const auto number = UnsignedValue(value);
      if (!number) return std::nullopt;
      error_number = static_cast<int64_t>(*number);
    } else if (key == "public_key") {
      const auto public_key = KeyValue(value);
      if (!public_key) return std::nullopt;
      peers.emplace_back();
      peers.back().record.public_key = *public_key;
      peers.back().record.flags = platform::kWireGuardPeerHasPublicKey;
    } else if (key == "listen_port" && peers.empty()) {
      const auto port = UnsignedValue(value);
      if (!port || *port > 65535) return std::nullopt;
      interface_record.listen_port = static_cast<uint16_t>(*port);
    } else if (!peers.empty()) {
      platform::WireGuardPeer& peer = peers.back().record;
      std::optional<uint64_t> number;
      if (key == "endpoint") {
        const auto endpoint = EndpointValue(value);
        if (!endpoint) return std::nullopt;
        peer.endpoint = *endpoint;
        peer.flags |= platform::kWireGuardPeerHasEndpoint;
      } else if (key == "allowed_ip") {
        const auto prefix = PrefixValue(value);
        if (!prefix) return std::nullopt;
        peers.back().allowed_ips.push_back(*prefix);
      } else if (key == "last_handshake_time_sec" || key == "last_handshake_time_nsec" ||
                 key == "rx_bytes" || key == "tx_bytes" || key == "persistent_keepalive_interval") {
        number = UnsignedValue(value);
        if (!number) return std::nullopt;
        if (key == "rx_bytes") peer.rx_bytes = *number;
        if (key == "tx_bytes") peer.tx_bytes = *number;
        if (key == "persistent_keepalive_interval") {
          peer.persistent_keepalive = static_cast<uint16_t>(std::min<uint64_t>(*number, 65535));
          peer.flags |= platform::kWireGuardPeerHasPersistentKeepalive;
        }
        if (key == "last_handshake_time_sec") peers.back().handshake_seconds = *number;
        if (key == "last_handshake_time_nsec") peers.back().handshake_nanoseconds = *number;
      }
    }
    // The private key and preshared keys are never copied into the answer's records.
  }
  if (!blank_line || error_number != 0) return std::nullopt;

  interface_record.peers_count = static_cast<uint32_t>(peers.size());
  std::vector<uint8_t> out;
  Put(out, interface_record);
  for (Peer& peer : peers) {
    // 0 seconds and 0 nanoseconds: no handshake yet, which a FILETIME of 0 says too.
    const uint64_t seconds = peer.handshake_seconds;
    const uint64_t nanoseconds = peer.handshake_nanoseconds;
    if (seconds > (UINT64_MAX - kUnixEpochInFileTime) / 10000000ull - 1 ||
        nanoseconds >= 1000000000ull) {
      return std::nullopt;
    }
    peer.record.last_handshake =
        seconds == 0 && nanoseconds == 0
            ? 0
            : kUnixEpochInFileTime + seconds * 10000000ull + nanoseconds / 100;
    peer.record.allowed_ips_count = static_cast<uint32_t>(peer.allowed_ips.size());
    Put(out, peer.record);
    for (const platform::IpPrefix& prefix : peer.allowed_ips) Put(out, prefix);
  }
  return out;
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

uint32_t WireGuardGoTunnel::Exchange(const std::string& request, std::string& answer,
                                     int limit_ms) const {
  answer.clear();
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
    while (answer.find("\n\n") == std::string::npos) {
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
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    explicit_bzero(buffer, sizeof buffer);
  }
  close(fd);
  return result;
}

uint32_t WireGuardGoTunnel::Configure(std::span<const uint8_t> configuration) {
  auto request = UapiSetRequest(configuration);
  if (!request) return platform::kErrorInvalidParameter;
  std::string answer;
  uint32_t result = Exchange(*request, answer, kSetAnswerLimitMs);
  WipeString(*request);
  if (result != 0) return result;
  // The answer is "errno=N" and a blank line.
  int error_number = -1;
  if (answer.rfind("errno=", 0) == 0) error_number = std::atoi(answer.c_str() + 6);
  return error_number == 0  ? 0
         : error_number > 0 ? WindowsErrorFromErrno(error_number)
                            : platform::kErrorInvalidData;
}

uint32_t WireGuardGoTunnel::ReadConfiguration(std::vector<uint8_t>& configuration) const {
  std::string answer;
  const uint32_t result = Exchange("get=1\n\n", answer, kGetAnswerLimitMs);
  if (result == 0) {
    auto parsed = UapiGetConfiguration(answer);
    if (parsed) {
      configuration = std::move(*parsed);
    }
    WipeString(answer);
    return parsed ? 0 : platform::kErrorInvalidData;
  }
  WipeString(answer);
  return result;
}

}  // namespace quorvane::linux_seam
