#include "socket_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "protocol/control_frame.h"

namespace quorvane::pipewright {

uint32_t WindowsErrorForConnect(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ECONNREFUSED:  // a socket file nobody serves: the pipe does not exist
    case ENOTDIR:
      return 2;  // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case EAGAIN:
      return 231;  // ERROR_PIPE_BUSY
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

uint32_t SocketTransport::Open() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return WindowsErrorForConnect(ENAMETOOLONG);
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return WindowsErrorForConnect(errno);
  // A connect waits while the service's listen queue is full, as a controller waits for a busy
  // pipe on Windows, and for no longer; the socket's send limit bounds that wait.
  const auto busy_wait = protocol::limits::kBusyPipeWait;
  const timeval limit{static_cast<time_t>(busy_wait.count() / 1000),
                      static_cast<suseconds_t>((busy_wait.count() % 1000) * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error_number = errno;
    Close();
    return WindowsErrorForConnect(error_number);
  }
  return 0;
}

bool SocketTransport::ReadyWithin(short events, std::chrono::milliseconds wait) {
  pollfd p{fd_, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    timed_out_ = ready == 0;
    return ready > 0;
  }
}

std::size_t SocketTransport::Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) {
  if (!ReadyWithin(POLLIN, wait)) return 0;
  for (;;) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

std::size_t SocketTransport::Write(std::span<const uint8_t> data, std::chrono::milliseconds wait) {
  // Whatever the socket takes without waiting, so that the wait alone bounds the call.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!ReadyWithin(POLLOUT, std::max(left, std::chrono::milliseconds::zero()))) return 0;
    const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) return static_cast<std::size_t>(sent);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

void SocketTransport::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second call harmless, which the destructor relies on after an explicit Close.
  fd_ = -1;
}

}  // namespace quorvane::pipewright
