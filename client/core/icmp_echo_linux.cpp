#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "icmp_echo.h"

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

EchoResult failure(EchoOutcome outcome, int error) {
  return {outcome, std::chrono::microseconds{0}, QString::fromLocal8Bit(std::strerror(error))};
}

// Errors that mean the address cannot be reached from here, said by this system (no route) or by
// a router's ICMP error, which a connected socket reports on the next receive.
bool isUnreachable(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == ECONNREFUSED ||
         error == EHOSTDOWN || error == ENETDOWN || error == EADDRNOTAVAIL;
}

}  // namespace

EchoResult sendIcmpEcho(const QHostAddress& to, quint16 sequence,
                        std::chrono::milliseconds timeout) {
  const bool v6 = to.protocol() == QHostAddress::IPv6Protocol;
  Socket socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC,
                         v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
  if (socket.fd() < 0) {
    const int error = errno;
    // EACCES: the caller's group lies outside ping_group_range; the others: no ICMP sockets.
    return failure(
        error == EACCES || error == EPERM || error == EPROTONOSUPPORT || error == EAFNOSUPPORT
            ? EchoOutcome::NotPermitted
            : EchoOutcome::Unreachable,
        error);
  }

  sockaddr_storage address{};
  socklen_t addressLength = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    const Q_IPV6ADDR bytes = to.toIPv6Address();
    std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
    a->sin6_scope_id = to.scopeId().toUInt();
    addressLength = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(to.toIPv4Address());
    addressLength = sizeof *a;
  }
  // Connected, so that a router's "unreachable" comes back as an error on this socket.
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
    const int error = errno;
    return failure(isUnreachable(error) ? EchoOutcome::Unreachable : EchoOutcome::TimedOut, error);
  }

  // The kernel fills in the identifier (the socket's own) and the checksum.
  std::array<unsigned char, 8 + 16> request{};
  request[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  request[6] = static_cast<unsigned char>(sequence >> 8);
  request[7] = static_cast<unsigned char>(sequence & 0xff);
  std::memcpy(request.data() + 8, "quorvane-latency", 16);

  const Clock::time_point sent = Clock::now();
  if (::send(socket.fd(), request.data(), request.size(), 0) < 0) {
    const int error = errno;
    return failure(isUnreachable(error) ? EchoOutcome::Unreachable : EchoOutcome::TimedOut, error);
  }

  const Clock::time_point deadline = sent + timeout;
  const unsigned char replyType = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {EchoOutcome::TimedOut, {}, {}};
    pollfd waiting{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {EchoOutcome::TimedOut, {}, {}};
    std::array<unsigned char, 512> reply{};
    const ssize_t got = ::recv(socket.fd(), reply.data(), reply.size(), 0);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN) continue;
      return failure(isUnreachable(error) ? EchoOutcome::Unreachable : EchoOutcome::TimedOut,
                     error);
    }
    // A datagram socket hands over the ICMP message alone; the kernel only delivers replies
    // carrying this socket's identifier, so the sequence tells an old reply from this one's.
    if (got >= 8 && reply[0] == replyType && ((reply[6] << 8) | reply[7]) == sequence) {
      return {EchoOutcome::Answered,
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent),
              {}};
    }
  }
}
