/*
 * Sends one ICMP echo at a time per call and measures its round trip in microseconds. A handle
 * only has to be open when the call starts; the call then finds the source's interface, makes a
 * raw socket tied to both, sends the request and reads replies until one matches or the deadline
 * passes. Calls share the set of open handles, guarded by the mutex, and an atomic sequence
 * counter. The deadline runs on the steady clock, the measurement on the wall clock.
 */
#include "linux_icmp_echo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "errno_mapping.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {
namespace {

constexpr std::size_t kPayloadBytes = 32;  // what Windows sends by default
// <linux/icmp.h>'s ICMP_FILTER, whose header clashes with <netinet/ip_icmp.h>: a raw ICMP
// socket's option, a bit per ICMP type that the socket does not want.
constexpr int kIcmpFilter = 1;

// Owns one descriptor and closes it on every way out of an echo; copying is disabled because two
// owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The interface that owns `address`, by name.
std::optional<std::string> InterfaceOwning(const platform::Ipv4Address& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> name;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (std::memcmp(&inet->sin_addr, address.data(), 4) == 0) {
      name = entry->ifa_name;
      break;
    }
  }
  freeifaddrs(list);
  return name;
}

// The Internet checksum: 16-bit big-endian words are summed, an odd last byte counting as the high
// half of a word, and the complement is returned in network order. The carry is folded until none
// is left, as one fold can carry again: 0x2fffe becomes 0x10000, then 1, and the complement is
// 0xfffe.
uint16_t Checksum(const uint8_t* data, std::size_t bytes) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (bytes % 2 == 1) sum += static_cast<uint32_t>(data[bytes - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

sockaddr_in Ipv4(const platform::Ipv4Address& address) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  std::memcpy(&socket_address.sin_addr, address.data(), 4);
  return socket_address;
}

uint64_t RealtimeMicroseconds(const timespec& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1'000'000u +
         static_cast<uint64_t>(time.tv_nsec) / 1000u;
}

// Used when sendto fails. The two unreachable cases become IP status codes before the general
// table, which would give them ordinary Windows error numbers, is consulted.
uint32_t SendError(int error_number) {
  if (error_number == ENETUNREACH) return platform::kIpDestNetUnreachable;
  if (error_number == EHOSTUNREACH) return platform::kIpDestHostUnreachable;
  return WindowsErrorFromErrno(error_number);
}

// The echo's answer: an echo reply from `destination` carrying our identifier and sequence.
bool IsAnswer(const uint8_t* packet, std::size_t bytes, const platform::Ipv4Address& destination,
              uint16_t identifier, uint16_t sequence) {
  // A raw IPv4 socket delivers the IP header too, and its length varies with options: ihl counts
  // 4-byte words, so 5 puts the ICMP header at byte 20 and needs at least 28 bytes. Each length is
  // checked before the header it covers is copied out.
  if (bytes < sizeof(iphdr)) return false;
  iphdr ip{};
  std::memcpy(&ip, packet, sizeof ip);
  const std::size_t header = static_cast<std::size_t>(ip.ihl) * 4;
  if (bytes < header + sizeof(icmphdr) || std::memcmp(&ip.saddr, destination.data(), 4) != 0) {
    return false;
  }
  icmphdr icmp{};
  std::memcpy(&icmp, packet + header, sizeof icmp);
  return icmp.type == ICMP_ECHOREPLY && icmp.un.echo.id == htons(identifier) &&
         icmp.un.echo.sequence == htons(sequence);
}

}  // namespace

// A handle is just a number in open_, with no socket behind it. Counting starts at 1 and closed
// numbers are not reused, so a stale handle is not mistaken for a newer one.
platform::IcmpHandle LinuxIcmpEcho::IcmpCreateFile(uint32_t&) {
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++last_handle_;
  open_.insert(handle);
  return static_cast<platform::IcmpHandle>(handle);
}

bool LinuxIcmpEcho::IcmpCloseHandle(platform::IcmpHandle handle) {
  std::lock_guard lock(mutex_);
  return open_.erase(static_cast<uintptr_t>(handle)) == 1;
}

uint32_t LinuxIcmpEcho::IcmpSendEcho2Ex(platform::IcmpHandle handle,
                                        const platform::Ipv4Address& source,
                                        const platform::Ipv4Address& destination,
                                        uint32_t timeout_ms, uint32_t& round_trip_us) {
  round_trip_us = 0;
  {
    // Held only for the lookup, so echoes can wait side by side; closing the handle later does not
    // interrupt an echo already past this point.
    std::lock_guard lock(mutex_);
    if (!open_.count(static_cast<uintptr_t>(handle))) return platform::kErrorInvalidHandle;
  }
  const std::optional<std::string> device = InterfaceOwning(source);
  if (!device) return platform::kErrorInvalidParameter;

  Socket socket_fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (socket_fd.get() < 0) return WindowsErrorFromErrno(errno);
  // Only echo replies reach the socket; the kernel stamps their arrival.
  const uint32_t filter = ~(1u << ICMP_ECHOREPLY);
  const int on = 1;
  const sockaddr_in bound = Ipv4(source);
  // The chain stops at the first call that fails, so the errno read below belongs to that call.
  if (setsockopt(socket_fd.get(), SOL_RAW, kIcmpFilter, &filter, sizeof filter) != 0 ||
      setsockopt(socket_fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      setsockopt(socket_fd.get(), SOL_SOCKET, SO_BINDTODEVICE, device->c_str(),
                 static_cast<socklen_t>(device->size())) != 0 ||
      bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    return WindowsErrorFromErrno(errno);
  }

  // Only the low 16 bits of the process id fit the field: 70000 becomes 4464. The sequence number,
  // which wraps from 65535 to 0, tells this process's echoes apart.
  const uint16_t identifier = static_cast<uint16_t>(getpid());
  const uint16_t sequence = sequence_.fetch_add(1);
  std::array<uint8_t, sizeof(icmphdr) + kPayloadBytes> request{};
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.id = htons(identifier);
  header.un.echo.sequence = htons(sequence);
  std::memcpy(request.data(), &header, sizeof header);
  for (std::size_t i = 0; i < kPayloadBytes; ++i) {
    request[sizeof header + i] = static_cast<uint8_t>('a' + i % 23);
  }
  // Computed while the header's checksum field is still zero, as the algorithm requires, and only
  // then written into place.
  const uint16_t checksum = Checksum(request.data(), request.size());
  std::memcpy(request.data() + offsetof(icmphdr, checksum), &checksum, sizeof checksum);

  const sockaddr_in target = Ipv4(destination);
  timespec sent{};
  clock_gettime(CLOCK_REALTIME, &sent);  // the clock the kernel stamps answers with
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (sendto(socket_fd.get(), request.data(), request.size(), 0,
             reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    return SendError(errno);
  }

  for (;;) {
    // The remaining time is worked out afresh on each pass, so interrupted waits and other echoes'
    // answers do not extend the timeout. Less than a whole millisecond rounds down to 0 and counts
    // as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return platform::kIpReqTimedOut;
    pollfd ready{socket_fd.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return WindowsErrorFromErrno(errno);
    if (polled <= 0) continue;

    std::array<uint8_t, 1500> packet{};
    std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    iovec io{packet.data(), packet.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t received = recvmsg(socket_fd.get(), &message, MSG_DONTWAIT);
    if (received < 0) continue;
    if (!IsAnswer(packet.data(), static_cast<std::size_t>(received), destination, identifier,
                  sequence)) {
      continue;  // another echo's answer on the same interface
    }
    // The current time stands in if the message carries no kernel timestamp.
    timespec arrived{};
    clock_gettime(CLOCK_REALTIME, &arrived);
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
        std::memcpy(&arrived, CMSG_DATA(item), sizeof arrived);
      }
    }
    // Sent at 10.000250 s and arrived at 10.012750 s gives 12500 microseconds.
    const uint64_t from = RealtimeMicroseconds(sent);
    const uint64_t to = RealtimeMicroseconds(arrived);
    // A wall clock set back meanwhile gives 0, never a wrapped figure.
    round_trip_us =
        to > from ? static_cast<uint32_t>(std::min<uint64_t>(to - from, UINT32_MAX)) : 0;
    return platform::kErrorSuccess;
  }
}

}  // namespace quorvane::linux_seam
